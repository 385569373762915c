// change_counter.cc: the change counter page of NAME.lck.
#include "change_counter.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

namespace te {

namespace {

// The page right after the lock signal's page (lock_signal.cc).
constexpr off_t kPageOffset = 65536 + 4096;
constexpr size_t kPageSize = 4096;

std::atomic_ref<uint64_t> counterOf(void *page) {
  return std::atomic_ref<uint64_t>(*static_cast<uint64_t *>(page));
}

}  // namespace

ChangeCounter::~ChangeCounter() {
  if (page_) ::munmap(page_, kPageSize);
}

ChangeCounter::ChangeCounter(ChangeCounter &&other) noexcept
    : page_(other.page_), pending_(other.pending_) {
  other.page_ = nullptr;
}

ChangeCounter &ChangeCounter::operator=(ChangeCounter &&other) noexcept {
  if (this != &other) {
    if (page_) ::munmap(page_, kPageSize);
    page_ = other.page_;
    pending_ = other.pending_;
    other.page_ = nullptr;
  }
  return *this;
}

ChangeCounter ChangeCounter::map(int fd) {
  ChangeCounter counter;
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0) return counter;
  // Grown by writing the page's last byte (never read), never truncated:
  // a truncate racing another process's growth could cut its page.
  off_t needed = kPageOffset + static_cast<off_t>(kPageSize);
  if (info.st_size < needed && ::pwrite(fd, "", 1, needed - 1) != 1) return counter;
  void *page = ::mmap(nullptr, kPageSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, kPageOffset);
  if (page != MAP_FAILED) counter.page_ = page;
  return counter;
}

std::optional<uint64_t> ChangeCounter::stable() const {
  if (!page_) return std::nullopt;
  uint64_t value = counterOf(page_).load();
  if (value & 1) return std::nullopt;
  return value;
}

void ChangeCounter::beforeCommit() {
  if (!page_) return;
  std::atomic_ref<uint64_t> counter = counterOf(page_);
  uint64_t seen = counter.load();
  // Even: one step to odd. Odd (a writer died inside its commit): two
  // steps, so it stays odd and still differs from every value seen.
  while (!counter.compare_exchange_weak(seen, seen + ((seen & 1) ? 2 : 1))) {
  }
  pending_ = seen + ((seen & 1) ? 2 : 1);
}

void ChangeCounter::afterCommit() {
  if (!page_ || pending_ == 0) return;
  uint64_t expected = pending_;
  counterOf(page_).compare_exchange_strong(expected, pending_ + 1);
  pending_ = 0;
}

}  // namespace te
