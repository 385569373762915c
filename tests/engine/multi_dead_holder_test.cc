// multi_dead_holder_test.cc: the locks of a process that was killed stop
// counting the moment it is gone.
#include "engine_test_support.h"

namespace engine_test {
namespace {

class MultiDeadHolder : public EngineProcessTest {
 protected:
  // Both peers go to record 2, so their record locks compete for the same record.
  void SetUp() override {
    createTable({10, 20, 30});
    ASSERT_EQ(holder_.call(ops::openTable).code, 0);
    ASSERT_EQ(other_.call(ops::openTable).code, 0);
    ASSERT_EQ(holder_.call(ops::gotoNumber, 2).code, 0);
    ASSERT_EQ(other_.call(ops::gotoNumber, 2).code, 0);
  }
  Peer holder_{"doomed", table()};
  Peer other_{"survivor", table()};
};

TEST_F(MultiDeadHolder, KilledHoldersRecordAndTableLocksEndAtOnce) {
  ASSERT_EQ(holder_.call(ops::lockRecord).code, 0);
  // The refusal with 9 proves that the holder's lock counts while it lives; without it, the grant
  // after the kill would show nothing.
  ASSERT_EQ(other_.call(ops::lockRecord).code, 9);
  ASSERT_EQ(holder_.call(ops::tableLock, TE_LOCK_FULL).code, 0);

  // No unlock comes before the kill, so both locks are still held when the process ends.
  holder_.kill();

  Reply record = other_.call(ops::lockRecord);
  EXPECT_EQ(record.code, 0) << "the dead process's record lock still counts";
  Reply full = other_.call(ops::tableLock, TE_LOCK_FULL);
  EXPECT_EQ(full.code, 0) << "the dead process's table lock still counts";
}

TEST_F(MultiDeadHolder, KilledHoldersGuardNoLongerHoldsWritesBack) {
  // The guard is taken twice and never released, so both holds must end with the process, not just
  // one.
  ASSERT_EQ(holder_.call(ops::tableLock, TE_LOCK_GUARD).code, 0);
  ASSERT_EQ(holder_.call(ops::tableLock, TE_LOCK_GUARD).code, 0);

  holder_.kill();

  Reply written = other_.call(ops::bumpCurrent);
  EXPECT_EQ(written.code, 0) << written.text;
  // The bump covers an ordinary write; this covers an explicit write lock on the table.
  Reply write = other_.call(ops::tableLock, TE_LOCK_WRITE);
  EXPECT_EQ(write.code, 0);
}

}  // namespace
}  // namespace engine_test
