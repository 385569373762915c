// single_change_ring_test.cc: the change ring beside a table's change
// counter tells a reader what the commits since it last looked changed,
// and whenever it cannot be sure of that (an entry a later turn of the
// ring overwrote, one a killed writer left half written, a commit that
// changed more than record values, a span longer than the ring) it says
// so, so the reader forgets everything instead of keeping a stale record.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "../support/library_fixture.h"
#include "change_counter.h"
#include "change_ring.h"
#include "shared_page.h"

namespace engine_test {
namespace {

te::CommitChanges valuesOf(std::vector<int64_t> records) {
  return te::CommitChanges{false, std::move(records), 1};
}

class single_change_ring : public ::testing::Test {
 protected:
  void SetUp() override {
    fd_ = ::open(dir_.file("t.lck").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd_, 0);
    ring_ = te::ChangeRing::map(fd_);
    ASSERT_TRUE(ring_);
  }
  void TearDown() override { ::close(fd_); }

  // What changedBetween gives from `from` to `to`: nothing when it cannot
  // tell.
  std::optional<std::vector<int64_t>> between(uint64_t from, uint64_t to) const {
    std::vector<int64_t> records;
    if (!ring_.changedBetween(from, to, records)) return std::nullopt;
    return records;
  }

  zt::testing::TempDir dir_;
  int fd_ = -1;
  te::ChangeRing ring_;
};

TEST_F(single_change_ring, GivesTheRecordsOfTheCommitsInTheSpanAndTheirCount) {
  ring_.put(1, valuesOf({4}));
  ring_.put(3, valuesOf({7, 9}));
  ring_.put(5, valuesOf({4}));
  std::vector<int64_t> records;
  int64_t counted = 0;
  ASSERT_TRUE(ring_.changedBetween(0, 6, records, &counted));
  EXPECT_EQ(records, (std::vector<int64_t>{4, 7, 9, 4}));
  EXPECT_EQ(counted, 3);
  EXPECT_EQ(between(2, 4), (std::vector<int64_t>{7, 9}));
  // A commit under way (the counter odd at its tag) counts as made.
  EXPECT_EQ(between(4, 5), (std::vector<int64_t>{4}));
  EXPECT_EQ(between(6, 6), std::vector<int64_t>{});
}

TEST_F(single_change_ring, CannotTellWhatItNoLongerHoldsOrNeverKnew) {
  const uint64_t turn = 2 * te::ChangeRing::capacity();
  struct Case {
    const char *what;
    std::vector<std::pair<uint64_t, te::CommitChanges>> puts;  // by tag
    uint64_t from, to;
  };
  std::vector<int64_t> tooMany(te::ChangeRing::kIdsPerEntry + 1, 5);
  const Case cases[] = {
      {"a commit that changed anything", {{1, valuesOf({1})}, {3, te::CommitChanges{}}}, 0, 4},
      {"more records than an entry holds", {{1, valuesOf(tooMany)}}, 0, 2},
      {"a tag never put", {{1, valuesOf({1})}}, 0, 4},
      {"an entry a later turn overwrote", {{1, valuesOf({1})}, {1 + turn, valuesOf({2})}}, 0, 2},
      {"a span longer than the ring", {{1, valuesOf({1})}}, 0, turn + 2},
  };
  // Each case's tags lie apart from the others' (relative to `base`).
  uint64_t base = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    base += 100;
    for (const auto &[tag, changes] : c.puts) ring_.put(base + tag, changes);
    EXPECT_EQ(between(base + c.from, base + c.to), std::nullopt);
  }
}

TEST_F(single_change_ring, AnEntryAKilledWriterLeftHalfWrittenIsNeverTaken) {
  ring_.put(1, valuesOf({3}));
  // A writer killed between clearing the entry's tag and setting it again:
  // the slot's first word (the tag) is 0.
  te::SharedPage raw = te::SharedPage::map(fd_, te::kChangeRingPage, te::ChangeRing::kPages);
  ASSERT_TRUE(raw);
  std::atomic_ref<uint64_t>(*static_cast<uint64_t *>(raw.data())).store(0);
  EXPECT_EQ(between(0, 2), std::nullopt);
  EXPECT_EQ(ring_.writerOf(1), std::nullopt);
}

TEST_F(single_change_ring, AnEntryNamesItsWriterWhileItLasts) {
  te::CommitChanges changes = valuesOf({2});
  changes.writer = 77;
  ring_.put(1, changes);
  ring_.put(3, valuesOf({3}));  // told of no writer
  EXPECT_EQ(ring_.writerOf(1), 77);
  EXPECT_EQ(ring_.writerOf(3), std::nullopt);
  EXPECT_EQ(ring_.writerOf(5), std::nullopt) << "a tag never put";
  ring_.put(1 + 2 * te::ChangeRing::capacity(), valuesOf({4}));
  EXPECT_EQ(ring_.writerOf(1), std::nullopt) << "overwritten by a later turn";
}

TEST_F(single_change_ring, AWriterKilledInsideItsCommitLeavesItsRecordsToForget) {
  te::ChangeCounter killed = te::ChangeCounter::map(fd_);
  te::ChangeCounter next = te::ChangeCounter::map(fd_);
  const uint64_t before = killed.current().value_or(1);
  ASSERT_EQ(before % 2, 0u);
  killed.beforeCommit(valuesOf({11}));  // and never afterCommit
  EXPECT_EQ(killed.stable(), std::nullopt) << "an odd counter while the commit may be under way";
  std::vector<int64_t> records;
  ASSERT_TRUE(next.changedBetween(before, *next.current(), records));
  EXPECT_EQ(records, std::vector<int64_t>{11}) << "the killed commit may have gone through";
  // The next writer moves on from the odd value and keeps it odd until its
  // own commit has gone through.
  next.beforeCommit(valuesOf({12}));
  EXPECT_EQ(next.stable(), std::nullopt);
  next.afterCommit();
  ASSERT_TRUE(next.stable());
  records.clear();
  ASSERT_TRUE(next.changedBetween(before, *next.stable(), records));
  EXPECT_EQ(records, (std::vector<int64_t>{11, 12}));
}

}  // namespace
}  // namespace engine_test
