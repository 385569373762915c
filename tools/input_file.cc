// input_file.cc: the import's buffered input.
#include "input_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tool_error.h"

namespace zamtab {

namespace {
// Feeds a file or standard input to a stream through one 64 KiB block that each refill overwrites.
// underflow() refills it only once it is used up, and wouldWait() looks at the same buffer
// pointers before it asks the system. A failed read looks like the end of input to the stream;
// readError() tells the two apart.
constexpr size_t kBufferSize = 1 << 16;
}  // namespace

InputFile::InputFile(const std::string &path) : buffer_(kBufferSize) {
  if (path == "-") {
    fd_ = STDIN_FILENO;
  } else {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw ToolError(path, std::strerror(errno));
    owned_ = true;
  }
  // Three equal pointers mean an empty buffer, so the first read goes to underflow().
  setg(buffer_.data(), buffer_.data(), buffer_.data());
}

InputFile::~InputFile() {
  if (owned_) ::close(fd_);
}

bool InputFile::wouldWait() const {
  if (gptr() < egptr()) return false;
  pollfd ready{fd_, POLLIN, 0};
  // With a zero timeout poll() returns at once, and 0 means nothing is ready; end of file, a
  // hang-up or an error gives false.
  return ::poll(&ready, 1, 0) == 0;
}

uint64_t InputFile::size() const {
  struct stat status {};
  if (::fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode)) return 0;
  return static_cast<uint64_t>(status.st_size);
}

InputFile::int_type InputFile::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  // After a failure the end is final: the file is not read again.
  if (readError_ != 0) return traits_type::eof();
  ssize_t got = 0;
  do {
    got = ::read(fd_, buffer_.data(), buffer_.size());
  } while (got < 0 && errno == EINTR);
  if (got < 0) readError_ = errno;
  if (got <= 0) return traits_type::eof();
  setg(buffer_.data(), buffer_.data(), buffer_.data() + got);
  return traits_type::to_int_type(*gptr());
}

}  // namespace zamtab
