// shared_page.cc: mapping pages of NAME.lck.
#include "shared_page.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace te {

namespace {

// Gives disk space to the `size` bytes at `offset` of `fd`, growing the
// file to hold them. fallocate never changes bytes already written, so
// sessions growing the file at once cannot clear each other's data; where
// the file system lacks it, a write of the last byte grows a file that is
// shorter (and never touches one that holds the bytes already).
bool reserve(int fd, off_t offset, size_t size) {
  int rc;
  do {
    rc = ::fallocate(fd, 0, offset, static_cast<off_t>(size));
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return true;
  if (errno != EOPNOTSUPP && errno != ENOSYS) return false;
  struct stat info {};
  if (::fstat(fd, &info) != 0) return false;
  const off_t needed = offset + static_cast<off_t>(size);
  return info.st_size >= needed || ::pwrite(fd, "", 1, needed - 1) == 1;
}

}  // namespace

SharedPage::~SharedPage() {
  if (data_) ::munmap(data_, size_);
}

SharedPage::SharedPage(SharedPage &&other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

SharedPage &SharedPage::operator=(SharedPage &&other) noexcept {
  if (this != &other) {
    if (data_) ::munmap(data_, size_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

SharedPage SharedPage::map(int fd, off_t offset, size_t pages) {
  SharedPage page;
  const size_t size = pages * kSharedPageSize;
  if (fd < 0 || pages == 0 || !reserve(fd, offset, size)) return page;
  void *data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
  if (data == MAP_FAILED) return page;
  page.data_ = data;
  page.size_ = size;
  return page;
}

}  // namespace te
