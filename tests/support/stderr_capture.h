// stderr_capture.h: this process's standard error sent into a file for a
// while, for the tests that look at what the engine writes there.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace zt::testing {

// Sends this process's standard error into `path` while it lives.
class StderrToFile {
 public:
  explicit StderrToFile(const std::string &path) {
    saved_ = ::dup(STDERR_FILENO);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::dup2(fd, STDERR_FILENO);
      ::close(fd);
    }
  }
  ~StderrToFile() {
    if (saved_ < 0) return;
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  StderrToFile(const StderrToFile &) = delete;
  StderrToFile &operator=(const StderrToFile &) = delete;

 private:
  int saved_ = -1;
};

}  // namespace zt::testing
