// replay_main.cc: the main of a fuzz target's replay program, built without
// libFuzzer: runs saved inputs through the target's entry function. Each
// argument is an input file or a folder whose files (in name order) are
// inputs; a folder that does not exist holds none. A defect shows as a
// crash or a sanitizer report, as under the fuzzer.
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
  size_t replayed = 0;
  for (int i = 1; i < argc; ++i) {
    for (const fs::path &input : inputsOf(argv[i])) {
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
