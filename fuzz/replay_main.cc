// replay_main.cc: the main of a fuzz target's replay program, built without
// libFuzzer: runs saved inputs through the target's entry function. Each
// argument is an input file or a folder whose files (in name order) are
// inputs. A defect shows as a crash or a sanitizer report, as under the
// fuzzer. An argument that names nothing, or a folder without inputs, ends
// the program with exit code 1 before anything is replayed: a regression
// folder that went missing must not pass for one with nothing to find.
//
// Usage: <target>_replay PATH...
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

namespace fs = std::filesystem;

// The input files an argument names.
std::vector<fs::path> inputsOf(const fs::path &argument) {
  std::vector<fs::path> inputs;
  std::error_code error;
  if (fs::is_directory(argument, error)) {
    for (const fs::directory_entry &entry : fs::directory_iterator(argument, error))
      if (entry.is_regular_file()) inputs.push_back(entry.path());
    std::sort(inputs.begin(), inputs.end());
  } else if (fs::is_regular_file(argument, error)) {
    inputs.push_back(argument);
  }
  return inputs;
}

std::vector<uint8_t> contentsOf(const fs::path &file) {
  std::ifstream in(file, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<std::vector<fs::path>> arguments;
  for (int i = 1; i < argc; ++i) {
    arguments.push_back(inputsOf(argv[i]));
    if (arguments.back().empty()) {
      std::fprintf(stderr, "%s: no inputs: not a file, or a folder that is missing or empty\n",
                   argv[i]);
      return 1;
    }
  }
  size_t replayed = 0;
  for (const std::vector<fs::path> &inputs : arguments) {
    for (const fs::path &input : inputs) {
      std::printf("replaying %s\n", input.c_str());
      std::fflush(stdout);
      std::vector<uint8_t> bytes = contentsOf(input);
      LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
      ++replayed;
    }
  }
  std::printf("replayed %zu inputs\n", replayed);
  return 0;
}
