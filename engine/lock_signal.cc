// lock_signal.cc: the futex page of NAME.lck.
#include "lock_signal.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <thread>

namespace te {

namespace {

constexpr uint64_t kTicketMask = (uint64_t{1} << 56) - 1;

struct SignalPage {
  uint32_t counter;   // moved by every release
  uint32_t sleepers;  // sessions sleeping on the counter now
  uint64_t tickets;   // the next place in line
};

SignalPage &pageOf(void *page) {
  return *static_cast<SignalPage *>(page);
}

long futex(uint32_t *word, int op, uint32_t value, const timespec *timeout) {
  return ::syscall(SYS_futex, word, op, value, timeout, nullptr, 0);
}

}  // namespace

LockSignal LockSignal::map(int fd) {
  LockSignal signal;
  signal.page_ = SharedPage::map(fd, kLockSignalPage);
  return signal;
}

uint32_t LockSignal::current() const {
  if (!page_) return 0;
  return std::atomic_ref<uint32_t>(pageOf(page_.data()).counter).load();
}

void LockSignal::waitPast(uint32_t seen, std::chrono::nanoseconds timeout) const {
  using namespace std::chrono;
  nanoseconds span = std::clamp<nanoseconds>(timeout, nanoseconds{0}, kRecheckInterval);
  if (!page_) {
    std::this_thread::sleep_for(span);
    return;
  }
  SignalPage &page = pageOf(page_.data());
  std::atomic_ref<uint32_t> sleepers(page.sleepers);
  sleepers.fetch_add(1);
  timespec wait{static_cast<time_t>(duration_cast<seconds>(span).count()),
                static_cast<long>((span % seconds{1}).count())};
  // Returns at once when the counter has moved since `seen`: a release
  // between the caller's look and this sleep is never missed.
  futex(&page.counter, FUTEX_WAIT, seen, &wait);
  sleepers.fetch_sub(1);
}

void LockSignal::notify() const {
  if (!page_) return;
  SignalPage &page = pageOf(page_.data());
  std::atomic_ref<uint32_t>(page.counter).fetch_add(1);
  if (std::atomic_ref<uint32_t>(page.sleepers).load() != 0)
    futex(&page.counter, FUTEX_WAKE, INT_MAX, nullptr);
}

std::optional<int64_t> LockSignal::nextTicket() const {
  if (!page_) return std::nullopt;
  uint64_t ticket = std::atomic_ref<uint64_t>(pageOf(page_.data()).tickets).fetch_add(1);
  return static_cast<int64_t>(ticket & kTicketMask);
}

}  // namespace te
