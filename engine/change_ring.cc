// change_ring.cc: the ring of what each commit changed.
#include "change_ring.h"

#include <atomic>

namespace te {

namespace {

// One commit's entry: its tag (0 while being written), what it holds
// (kAnything: the commit may have changed anything; else how many ids, and
// above kCountedShift how far the commit moved the change count), its
// writer's token and the ids.
struct Entry {
  uint64_t tag;
  uint64_t holds;
  int64_t writer;
  int64_t ids[ChangeRing::kIdsPerEntry];
};
static_assert(sizeof(Entry) == 64);

constexpr uint64_t kAnything = UINT64_MAX;
constexpr int kCountedShift = 8;
constexpr uint64_t kIdsMask = (uint64_t{1} << kCountedShift) - 1;
constexpr int64_t kMostCounted = int64_t{1} << 40;

template <class T>
std::atomic_ref<T> shared(T &value) {
  return std::atomic_ref<T>(value);
}

Entry *entries(void *pages) {
  return static_cast<Entry *>(pages);
}

size_t slotOf(uint64_t tag) {
  return static_cast<size_t>(tag >> 1) % ChangeRing::capacity();
}

// Runs `read` (bool()) on the entry at its slot, like a sequence lock's
// reader: true when `read` gave true and the slot held the entry tagged
// `tag` throughout (not another tag, not being written).
template <class Read>
bool readTagged(Entry &entry, uint64_t tag, Read &&read) {
  if (shared(entry.tag).load(std::memory_order_acquire) != tag) return false;
  if (!read()) return false;
  std::atomic_thread_fence(std::memory_order_acquire);
  return shared(entry.tag).load(std::memory_order_relaxed) == tag;
}

// Reads the entry tagged `tag` at its slot into `ids`: what it holds, or
// kAnything when the slot holds another tag or is being written.
uint64_t readEntry(Entry &entry, uint64_t tag, int64_t (&ids)[ChangeRing::kIdsPerEntry]) {
  uint64_t holds = kAnything;
  const bool read = readTagged(entry, tag, [&] {
    holds = shared(entry.holds).load(std::memory_order_relaxed);
    const uint64_t count = holds & kIdsMask;
    if (holds == kAnything || count > ChangeRing::kIdsPerEntry) return false;
    for (size_t i = 0; i < count; ++i)
      ids[i] = shared(entry.ids[i]).load(std::memory_order_relaxed);
    return true;
  });
  return read ? holds : kAnything;
}

}  // namespace

size_t ChangeRing::capacity() {
  return kPages * kSharedPageSize / sizeof(Entry);
}

ChangeRing ChangeRing::map(int fd) {
  ChangeRing ring;
  ring.pages_ = SharedPage::map(fd, kChangeRingPage, kPages);
  return ring;
}

void ChangeRing::put(uint64_t tag, const CommitChanges &changes) {
  if (!pages_) return;
  Entry &entry = entries(pages_.data())[slotOf(tag)];
  shared(entry.tag).store(0, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  const bool fits = !changes.anything && changes.records.size() <= kIdsPerEntry &&
                    changes.counted >= 0 && changes.counted < kMostCounted;
  const uint64_t holds =
      changes.records.size() | (static_cast<uint64_t>(changes.counted) << kCountedShift);
  shared(entry.holds).store(fits ? holds : kAnything, std::memory_order_relaxed);
  shared(entry.writer).store(changes.writer, std::memory_order_relaxed);
  if (fits)
    for (size_t i = 0; i < changes.records.size(); ++i)
      shared(entry.ids[i]).store(changes.records[i], std::memory_order_relaxed);
  shared(entry.tag).store(tag, std::memory_order_release);
}

bool ChangeRing::changedBetween(uint64_t from, uint64_t to, std::vector<int64_t> &records,
                                int64_t *counted) const {
  if (!pages_ || to < from) return false;
  // Tags are odd; a span longer than the ring has lost entries.
  if ((to - from + 1) / 2 > capacity()) return false;
  for (uint64_t tag = from | 1; tag <= to; tag += 2) {
    int64_t ids[kIdsPerEntry];
    const uint64_t holds = readEntry(entries(pages_.data())[slotOf(tag)], tag, ids);
    if (holds == kAnything) return false;
    records.insert(records.end(), ids, ids + (holds & kIdsMask));
    if (counted) *counted += static_cast<int64_t>(holds >> kCountedShift);
  }
  return true;
}

std::optional<int64_t> ChangeRing::writerOf(uint64_t tag) const {
  if (!pages_) return std::nullopt;
  Entry &entry = entries(pages_.data())[slotOf(tag)];
  int64_t writer = 0;
  if (!readTagged(entry, tag, [&] {
        writer = shared(entry.writer).load(std::memory_order_relaxed);
        return writer != 0;
      }))
    return std::nullopt;
  return writer;
}

}  // namespace te
