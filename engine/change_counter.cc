// change_counter.cc: the change counter page of NAME.lck.
#include "change_counter.h"

#include <atomic>

namespace te {

namespace {

std::atomic_ref<uint64_t> counterOf(void *page) {
  return std::atomic_ref<uint64_t>(*static_cast<uint64_t *>(page));
}

}  // namespace

ChangeCounter ChangeCounter::map(int fd) {
  ChangeCounter counter;
  counter.page_ = SharedPage::map(fd, kChangeCounterPage);
  counter.ring_ = ChangeRing::map(fd);
  return counter;
}

std::optional<uint64_t> ChangeCounter::stable() const {
  if (!page_) return std::nullopt;
  uint64_t value = counterOf(page_.data()).load();
  if (value & 1) return std::nullopt;
  return value;
}

std::optional<uint64_t> ChangeCounter::current() const {
  if (!page_) return std::nullopt;
  return counterOf(page_.data()).load();
}

void ChangeCounter::beforeCommit(const CommitChanges &changes) {
  if (!page_) return;
  std::atomic_ref<uint64_t> counter = counterOf(page_.data());
  uint64_t seen = counter.load();
  // Even: one step to odd. Odd (a writer died inside its commit, or the
  // last one has not moved it on yet): two steps, so it stays odd and
  // still differs from every value seen. The entry goes in before the
  // counter shows its tag, so a reader that sees the tag finds it.
  for (;;) {
    const uint64_t tag = seen + ((seen & 1) ? 2 : 1);
    ring_.put(tag, changes);
    if (counter.compare_exchange_weak(seen, tag)) break;
  }
  pending_ = seen + ((seen & 1) ? 2 : 1);
}

void ChangeCounter::afterCommit() {
  if (!page_ || pending_ == 0) return;
  uint64_t expected = pending_;
  counterOf(page_.data()).compare_exchange_strong(expected, pending_ + 1);
  pending_ = 0;
}

}  // namespace te
