// shared_page.cc: mapping one page of NAME.lck.
#include "shared_page.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace te {

SharedPage::~SharedPage() {
  if (data_) ::munmap(data_, kSharedPageSize);
}

SharedPage::SharedPage(SharedPage &&other) noexcept : data_(std::exchange(other.data_, nullptr)) {}

SharedPage &SharedPage::operator=(SharedPage &&other) noexcept {
  if (this != &other) {
    if (data_) ::munmap(data_, kSharedPageSize);
    data_ = std::exchange(other.data_, nullptr);
  }
  return *this;
}

SharedPage SharedPage::map(int fd, off_t offset) {
  SharedPage page;
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0) return page;
  const off_t needed = offset + static_cast<off_t>(kSharedPageSize);
  if (info.st_size < needed && ::pwrite(fd, "", 1, needed - 1) != 1) return page;
  void *data = ::mmap(nullptr, kSharedPageSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
  if (data != MAP_FAILED) page.data_ = data;
  return page;
}

}  // namespace te
