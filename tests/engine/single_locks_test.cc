// single_locks_test.cc: table locks (67, 68) and record locks (69, 70, 72)
// between two handles of one session: locks belong to the handle that took
// them, so a second handle meets them as another user would.
#include <cstring>

#include "single_fixture.h"

namespace engine_test {
namespace {

// mine_ takes the locks in most tests and other_ runs into them. Both belong to one session and
// have their own current record.
class LocksTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_EQ(createTable("t", kNameAge), 0);
    ASSERT_EQ(addKey("t", 1), 0);
    mine_ = openTable("t");
    myBuffer_ = openBuffer(mine_);
    // The key on Name makes a, b and c the records 1, 2 and 3, numbers the tests below rely on.
    for (const char *name : {"a", "b", "c"}) ASSERT_EQ(addRow(mine_, myBuffer_, name, 1), 0);
    // Opened last and not moved, so other_ starts without a current record.
    other_ = openTable("t");
    otherBuffer_ = openBuffer(other_);
  }
  // The name of whoever held the lock that caused the latest refusal. Both handles are in the
  // session started as TESTER, so that is the name expected even though one handle blocked the
  // other.
  std::string holder() {
    char name[80] = {};
    EXPECT_EQ(te_lock_holder(sizeof name, name), 0);
    return name;
  }
  uint16_t mine_ = 0, myBuffer_ = 0, other_ = 0, otherBuffer_ = 0;
};
using single_locks = LocksTest;

// `held` is the lock type mine_ has, `asked` the type other_ wants, `result` the code other_ gets.
struct LockPair {
  int16_t held, asked, result;
};

TEST_F(single_locks, TableLocksOfTwoHandlesMeetAsTheTableOfConflictsSays) {
  // All 16 pairs of the four types. The table is symmetric: 1 goes with nothing, 2 only with 4, 3
  // with 3 and 4, and 4 with everything but 1.
  const LockPair pairs[] = {
      {1, 1, 119}, {1, 2, 119}, {1, 3, 119}, {1, 4, 119}, {2, 1, 119}, {2, 2, 119},
      {2, 3, 119}, {2, 4, 0},   {3, 1, 119}, {3, 2, 119}, {3, 3, 0},   {3, 4, 0},
      {4, 1, 119}, {4, 2, 0},   {4, 3, 0},   {4, 4, 0},
  };
  for (const LockPair &p : pairs) {
    ASSERT_EQ(te_table_lock(mine_, p.held), 0);
    EXPECT_EQ(te_table_lock(other_, p.asked), p.result)
        << p.held << " held, " << p.asked << " asked";
    // Locks are counted, so one left over here would spoil the pairs that follow. A refused
    // request took nothing and has nothing to release.
    if (p.result == 0) {
      ASSERT_EQ(te_table_unlock(other_, p.asked), 0);
    } else {
      EXPECT_EQ(holder(), "TESTER");
    }
    ASSERT_EQ(te_table_unlock(mine_, p.held), 0);
  }
}

// What a table lock of type `held` on one handle denies another handle. Each type denies no more
// than the one before it.
struct Blocked {
  int16_t held;
  bool readsRefused, writesRefused, recordLocksRefused;
};

TEST_F(single_locks, AnotherHandlesTableLockHoldsBackReadsWritesAndRecordLocks) {
  const Blocked cases[] = {{1, true, true, true},
                           {2, false, true, true},
                           {3, false, true, false},
                           {4, false, false, false}};
  for (const Blocked &c : cases) {
    ASSERT_EQ(te_table_lock(mine_, c.held), 0);
    int32_t count = 0;
    EXPECT_EQ(te_record_count(other_, &count), c.readsRefused ? 119 : 0) << c.held;
    EXPECT_EQ(te_goto_first(other_), c.readsRefused ? 119 : 0) << c.held;
    // The lock type is part of the name because the table is keyed on Name: a fixed text would be
    // a duplicate in a later round.
    EXPECT_EQ(addRow(other_, otherBuffer_, "n" + std::to_string(c.held), 1),
              c.writesRefused ? 119 : 0)
        << c.held;
    ASSERT_EQ(te_goto_first(mine_), 0);
    // This is the own-lock side: the add succeeds under each of the four types, even type 1, which
    // denies the other handle everything.
    EXPECT_EQ(addRow(mine_, myBuffer_, "m" + std::to_string(c.held), 1), 0)
        << c.held;  // its own lock
    ASSERT_EQ(te_goto_first(mine_), 0);
    uint16_t lock = 0;
    // myBuffer_ still holds the row just added, for example "m3", so the search makes that record
    // current on other_. Without a current record the lock below would give 101 and not the answer
    // under test.
    ASSERT_EQ(te_search_key(other_, myBuffer_, 1, TE_SEARCH_FIRST), c.readsRefused ? 119 : 0);
    if (!c.readsRefused) {
      EXPECT_EQ(te_record_lock(other_, &lock), c.recordLocksRefused ? 119 : 0) << c.held;
      // `lock` stays 0 when the request was refused, so only a lock really taken is released.
      if (lock) {
        ASSERT_EQ(te_record_unlock(other_, lock), 0);
      }
    }
    ASSERT_EQ(te_table_unlock(mine_, c.held), 0);
  }
}

TEST_F(single_locks, AGuardHeldByAnotherHandleStopsWritesEvenWhenTheWriterHoldsOneToo) {
  ASSERT_EQ(te_table_lock(mine_, TE_LOCK_GUARD), 0);
  // Two guards can be held side by side, but each denies writes to the other handle, so now
  // neither can write. Releasing mine_'s guard is enough to let other_ write, as its own guard
  // doesn't stop it.
  ASSERT_EQ(te_table_lock(other_, TE_LOCK_GUARD), 0);
  EXPECT_EQ(addRow(other_, otherBuffer_, "x", 1), 119);
  EXPECT_EQ(addRow(mine_, myBuffer_, "y", 1), 119);
  ASSERT_EQ(te_table_unlock(mine_, TE_LOCK_GUARD), 0);
  EXPECT_EQ(addRow(other_, otherBuffer_, "x", 1), 0);
}

TEST_F(single_locks, TableLocksAreCountedPerHandleAndType) {
  ASSERT_EQ(te_table_lock(mine_, TE_LOCK_GUARD), 0);
  ASSERT_EQ(te_table_lock(mine_, TE_LOCK_GUARD), 0);
  // One release for two locks: the count goes from 2 to 1, so other_ is still refused until the
  // second release.
  ASSERT_EQ(te_table_unlock(mine_, TE_LOCK_GUARD), 0);
  EXPECT_EQ(addRow(other_, otherBuffer_, "x", 1), 119);
  ASSERT_EQ(te_table_unlock(mine_, TE_LOCK_GUARD), 0);
  EXPECT_EQ(addRow(other_, otherBuffer_, "x", 1), 0);
  // The count is back at 0, so another release gives 109, as do a type this handle didn't lock and
  // a handle that holds nothing.
  EXPECT_EQ(te_table_unlock(mine_, TE_LOCK_GUARD), 109);
  EXPECT_EQ(te_table_unlock(mine_, TE_LOCK_FULL), 109);
  EXPECT_EQ(te_table_unlock(other_, TE_LOCK_GUARD), 109);
  // The lock types are 1 to 4; anything else is refused by its value, before it matters whether
  // such a lock is held.
  for (int16_t type : {0, 5, -1}) {
    EXPECT_EQ(te_table_lock(mine_, type), 106) << type;
    EXPECT_EQ(te_table_unlock(mine_, type), 106) << type;
  }
}

TEST_F(single_locks, ClosingAHandleReleasesItsLocks) {
  ASSERT_EQ(te_table_lock(mine_, TE_LOCK_FULL), 0);
  // Shows that the full lock is in force, so the success after the close is due to the close.
  ASSERT_EQ(te_goto_first(other_), 119);
  ASSERT_EQ(te_table_close(mine_), 0);
  EXPECT_EQ(te_goto_first(other_), 0);
  uint16_t lock = 0;
  ASSERT_EQ(te_record_lock(other_, &lock), 0);
  // The same again for a record lock: `third` locks the first record, which other_ had locked and
  // didn't unlock.
  ASSERT_EQ(te_table_close(other_), 0);
  uint16_t third = openTable("t");
  ASSERT_EQ(te_goto_first(third), 0);
  EXPECT_EQ(te_record_lock(third, &lock), 0);
}

TEST_F(single_locks, ALockedRecordIsRefusedToOtherHandlesWith9AtOnce) {
  ASSERT_EQ(te_goto_number(mine_, 2), 0);
  uint16_t lock = 0;
  ASSERT_EQ(te_record_lock(mine_, &lock), 0);
  EXPECT_NE(lock, 0);
  uint16_t again = 0;
  // Locking a record twice on one handle gives the same lock number again. The single unlock
  // further down frees the record, so record locks aren't counted as table locks are.
  ASSERT_EQ(te_record_lock(mine_, &again), 0);
  EXPECT_EQ(again, lock);
  ASSERT_EQ(te_goto_number(other_, 2), 0);
  // A marker that must survive the refusal, since a refused request may not hand out a lock
  // number.
  uint16_t refused = 0xBEEF;
  EXPECT_EQ(te_record_lock(other_, &refused), 9);
  EXPECT_EQ(refused, 0xBEEF);
  EXPECT_EQ(holder(), "TESTER");
  // A record lock doesn't stop reading. The get also fills otherBuffer_, so the replace below is
  // refused for the lock and not for its contents.
  ASSERT_EQ(te_record_get(other_, otherBuffer_), 0);
  EXPECT_EQ(te_record_replace(other_, otherBuffer_), 9);
  EXPECT_EQ(te_record_delete(other_), 9);
  ASSERT_EQ(te_goto_first(other_), 0);
  EXPECT_EQ(te_record_lock(other_, &refused), 0);  // another record is free
  ASSERT_EQ(te_record_get(mine_, myBuffer_), 0);
  EXPECT_EQ(te_record_replace(mine_, myBuffer_), 0);  // the holder may write
  ASSERT_EQ(te_record_unlock(mine_, lock), 0);
  ASSERT_EQ(te_goto_number(other_, 2), 0);
  EXPECT_EQ(te_record_delete(other_), 0);
}

TEST_F(single_locks, ARecordLockFollowsItsRecordAndEndsWithItsDeletion) {
  ASSERT_EQ(te_goto_number(mine_, 2), 0);  // "b"
  uint16_t lock = 0;
  ASSERT_EQ(te_record_lock(mine_, &lock), 0);
  // "0" sorts before "a", so every record moves up by one, and going to number 2 would now reach
  // "a".
  ASSERT_EQ(addRow(other_, otherBuffer_, "0", 1), 0);  // "b" is number 3 now
  // Moves mine_ away from "b", so that te_goto_locked has to bring it back and can't pass by
  // staying where it is.
  ASSERT_EQ(te_goto_first(mine_), 0);
  ASSERT_EQ(te_goto_locked(mine_, lock), 0);
  EXPECT_EQ(currentText(mine_, myBuffer_), "b");
  // A lock number means something only to the handle that took it; for other_ it is as unknown as
  // one never given.
  EXPECT_EQ(te_goto_locked(other_, lock), 110);
  EXPECT_EQ(te_record_unlock(other_, lock), 110);
  // mine_ stands on "b" again after te_goto_locked, so this deletes the locked record. Its lock
  // ends with it and needs no unlock.
  ASSERT_EQ(te_record_delete(mine_), 0);
  EXPECT_EQ(te_goto_locked(mine_, lock), 110);
  EXPECT_EQ(te_record_unlock(mine_, lock), 110);
}

TEST_F(single_locks, AReleasedLockIsGoneAndLockingNeedsACurrentRecord) {
  uint16_t lock = 0;
  // other_ hasn't been moved since it was opened. The null result on the next line gives 33 and
  // not 101, so the argument is checked before the position.
  EXPECT_EQ(te_record_lock(other_, &lock), 101);
  EXPECT_EQ(te_record_lock(other_, nullptr), 33);
  ASSERT_EQ(te_goto_first(mine_), 0);
  ASSERT_EQ(te_record_lock(mine_, &lock), 0);
  ASSERT_EQ(te_record_unlock(mine_, lock), 0);
  EXPECT_EQ(te_record_unlock(mine_, lock), 110);
  EXPECT_EQ(te_goto_locked(mine_, lock), 110);
  EXPECT_EQ(te_record_unlock(mine_, 0), 110);
  // A buffer handle isn't a lock number and is refused like a released one.
  EXPECT_EQ(te_goto_locked(mine_, myBuffer_), 110);
}

}  // namespace
}  // namespace engine_test
