// output.cc: standard output, redirected and checked.
#include "output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "tool_error.h"

namespace zamtab {
namespace {

// Points standard output at a file and turns failed writes to it into a ToolError.
// redirectOutput() swaps the file under descriptor 1, so code that writes to std::cout needs no
// change. A failed write stays in the state of std::cout, where checkOutput() and finishOutput()
// find it later.
int lastWriteError = 0;

[[noreturn]] void outputFailed() {
  const int error = lastWriteError != 0 ? lastWriteError : errno;
  throw ToolError("standard output",
                  std::string("cannot be written: ") + (error ? std::strerror(error) : "failed"));
}

}  // namespace

void redirectOutput(const std::string &path) {
  if (path == "-") return;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw ToolError(path, std::string("cannot be written: ") + std::strerror(errno));
  // Text still buffered belongs to the old destination and must leave before the descriptor
  // changes.
  std::cout.flush();
  const bool moved = dup2(fd, STDOUT_FILENO) >= 0;
  // Saved first, because close() may change errno.
  const int error = errno;
  close(fd);
  if (!moved) throw ToolError(path, std::string("cannot be written: ") + std::strerror(error));
}

void checkOutput() {
  if (!std::cout) outputFailed();
}

void finishOutput() {
  // Cleared so that an older, unrelated error is not reported as the reason; if it stays 0, the
  // message just says "failed".
  errno = 0;
  std::cout.flush();
  if (!std::cout) {
    lastWriteError = errno;
    outputFailed();
  }
}

bool outputIsTerminal() {
  return isatty(STDOUT_FILENO) != 0;
}

}  // namespace zamtab
