// stamp_file.cc: writing and checking the primary index stamp.
#include "stamp_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "engine_error.h"
#include "table_paths.h"

namespace te {

namespace {
constexpr const char *kHeader = "tabengine primary index stamp 1\n";
// A stamp is a few dozen bytes; anything longer is not one.
constexpr size_t kMaxStampSize = 1024;

std::string stampText(const std::string &identity, const Catalog &catalog) {
  std::string key = std::to_string(catalog.keyCount);
  for (int no = 1; no <= catalog.keyCount; ++no)
    key += (no == 1 ? ":" : ",") + fieldTypeText(catalog.field(no).type);
  return std::string(kHeader) + "identity " + identity + "\nkey " + key + "\n";
}

// Reads the whole file at `path` into `text`; false when it cannot be read
// or is longer than a stamp can be.
bool readSmallFile(const std::string &path, std::string &text) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  text.assign(kMaxStampSize + 1, '\0');
  size_t size = 0;
  bool readable = true;
  while (size < text.size()) {
    ssize_t n = ::read(fd, text.data() + size, text.size() - size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) readable = false;
    if (n <= 0) break;
    size += static_cast<size_t>(n);
  }
  ::close(fd);
  text.resize(size);
  return readable && size <= kMaxStampSize;
}

bool writeAll(int fd, const std::string &text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// Writes `text` to `path` through a temporary file. Throws EngineError.
void replaceFile(const std::string &path, const std::string &text) {
  std::string temporary = temporaryNameFor(path);
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) fail(resultForErrno(errno));
  bool written = writeAll(fd, text);
  int error = errno;
  if (::close(fd) != 0 && written) {
    written = false;
    error = errno;
  }
  if (written && ::rename(temporary.c_str(), path.c_str()) == 0) return;
  if (written) error = errno;
  removeFile(temporary);
  fail(resultForErrno(error));
}

void writeStamp(const std::string &path, const std::string &identity, const Catalog &catalog) {
  replaceFile(path, stampText(identity, catalog));
}

StampChange::StampChange(std::string path) : path_(std::move(path)) {
  existed_ = pathExists(path_);
  if (existed_) readable_ = readSmallFile(path_, previous_);
}

StampChange::~StampChange() {
  if (!changed_) return;
  try {
    if (!existed_)
      removeFile(path_);
    else if (readable_)
      replaceFile(path_, previous_);
  } catch (...) {
    // The stamp stays as the change left it: the next open reports the
    // primary index out of date, which adding the key again repairs.
  }
}

void StampChange::write(const std::string &identity, const Catalog &catalog) {
  changed_ = true;
  writeStamp(path_, identity, catalog);
}

void StampChange::remove() {
  changed_ = true;
  removeFile(path_);
}

int16_t checkStamp(const std::string &path, const std::string &identity, const Catalog &catalog) {
  if (!pathExists(path)) return kPrimaryIndexOutOfDate;
  std::string text;
  if (!readSmallFile(path, text) || text.rfind(kHeader, 0) != 0) return kPrimaryIndexCorrupted;
  return text == stampText(identity, catalog) ? kOk : kPrimaryIndexOutOfDate;
}

}  // namespace te
