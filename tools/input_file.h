// input_file.h: a file or standard input read through a buffer of the
// tool's own, which can tell whether reading on would wait for more input
// (a pipe whose writer is slow), so that the import commits what it has
// before it waits.
#pragma once

#include <cstdint>
#include <istream>
#include <streambuf>
#include <string>
#include <vector>

namespace zamtab {

class InputFile : public std::streambuf {
 public:
  // Opens `path` for reading ("-": standard input). Throws ToolError naming
  // the path and the system's reason when it cannot be opened.
  explicit InputFile(const std::string &path);
  ~InputFile() override;
  InputFile(const InputFile &) = delete;
  InputFile &operator=(const InputFile &) = delete;

  // True when nothing read is left in the buffer and the file has no more
  // bytes ready: the next read would wait (at the end of a regular file,
  // it would not).
  bool wouldWait() const;
  // The size of a regular file (for progress), else 0.
  uint64_t size() const;
  // The system's error number of a read that failed (0: none); the input
  // then ends where the failure came.
  int readError() const { return readError_; }

 protected:
  int_type underflow() override;

 private:
  int fd_ = -1;
  bool owned_ = false;
  int readError_ = 0;
  std::vector<char> buffer_;
};

}  // namespace zamtab
