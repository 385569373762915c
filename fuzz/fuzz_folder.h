// fuzz_folder.h: the folder a fuzz target keeps its tables in: made once
// per process in shared memory when the machine has it (file syncs cost
// nothing there, so the fuzzer runs many more inputs), else in the
// temporary folder; emptied after each input, removed when the process
// ends.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace fuzz {

class FuzzFolder {
 public:
  explicit FuzzFolder(const std::string &label) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::path base =
        ::access("/dev/shm", W_OK) == 0 ? fs::path("/dev/shm") : fs::temp_directory_path(error);
    std::string pattern = (base / (label + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~FuzzFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  FuzzFolder(const FuzzFolder &) = delete;
  FuzzFolder &operator=(const FuzzFolder &) = delete;

  const std::string &path() const { return path_; }
  std::string file(const std::string &name) const { return path_ + "/" + name; }
  // Removes everything in the folder.
  void clear() const {
    std::error_code ignored;
    for (const auto &entry : std::filesystem::directory_iterator(path_, ignored))
      std::filesystem::remove_all(entry.path(), ignored);
  }

 private:
  std::string path_;
};

}  // namespace fuzz
