// multi_record_lock_test.cc: one process's record lock against another
// process's lock, update and delete of the same record.
#include "engine_test_support.h"

namespace engine_test {
namespace {

class MultiRecordLock : public EngineProcessTest {
 protected:
  void SetUp() override { createTable({10, 20, 30}); }
};

// What the second process tries on the record the first has locked.
struct Attempt {
  const char *what;
  PeerOp op;
};

TEST_F(MultiRecordLock, RefusesAnotherProcessesLockUpdateAndDeleteWith9) {
  const Attempt attempts[] = {
      {"te_record_lock", ops::lockRecord},
      {"te_record_replace", ops::bumpCurrent},
      {"te_record_delete", ops::deleteCurrent},
  };
  for (const Attempt &attempt : attempts) {
    SCOPED_TRACE(attempt.what);
    Peer alice("alice", table()), bob("bob", table());
    for (Peer *peer : {&alice, &bob}) {
      ASSERT_EQ(peer->call(ops::openTable).code, 0);
      ASSERT_EQ(peer->call(ops::gotoNumber, 2).code, 0);
    }
    ASSERT_EQ(alice.call(ops::lockRecord).code, 0);
    int32_t records = alice.call(ops::recordCount).value;
    int32_t updates = alice.call(ops::readCount).value;

    Reply refused = bob.call(attempt.op);
    EXPECT_EQ(refused.code, 9) << refused.text;
    if (attempt.op == ops::lockRecord) {
      EXPECT_EQ(refused.value, kUntouchedHandle) << "a refused lock wrote its handle";
    }
    Reply holder = bob.call(ops::lockHolder);
    EXPECT_EQ(holder.code, 0);
    EXPECT_STREQ(holder.text, "alice");

    // The refused write changed nothing.
    EXPECT_EQ(alice.call(ops::recordCount).value, records);
    EXPECT_EQ(alice.call(ops::readKey).value, 20);
    EXPECT_EQ(alice.call(ops::readCount).value, updates);

    // Once the lock is gone the same request goes through.
    ASSERT_EQ(alice.call(ops::unlockRecord).code, 0);
    Reply granted = bob.call(attempt.op);
    EXPECT_EQ(granted.code, 0) << granted.text;
  }
}

TEST_F(MultiRecordLock, LockOnOneRecordLeavesTheOthersFree) {
  Peer alice("alice", table()), bob("bob", table());
  ASSERT_EQ(alice.call(ops::openTable).code, 0);
  ASSERT_EQ(bob.call(ops::openTable).code, 0);
  ASSERT_EQ(alice.call(ops::gotoNumber, 2).code, 0);
  ASSERT_EQ(alice.call(ops::lockRecord).code, 0);

  ASSERT_EQ(bob.call(ops::gotoNumber, 3).code, 0);
  EXPECT_EQ(bob.call(ops::lockRecord).code, 0);
  Reply updated = bob.call(ops::bumpCurrent);
  EXPECT_EQ(updated.code, 0) << updated.text;
  EXPECT_EQ(bob.call(ops::unlockRecord).code, 0);
}

TEST_F(MultiRecordLock, LockFollowsItsRecordPastAnotherProcessesInsert) {
  Peer alice("alice", table()), bob("bob", table());
  ASSERT_EQ(alice.call(ops::openTable).code, 0);
  ASSERT_EQ(bob.call(ops::openTable).code, 0);
  ASSERT_EQ(alice.call(ops::gotoKey, 20).code, 0);
  ASSERT_EQ(alice.call(ops::lockRecord).code, 0);

  // Key 5 sorts first: key 20 is now record 3, and record 2 is key 10.
  ASSERT_EQ(bob.call(ops::addRecord, 5).code, 0);
  ASSERT_EQ(bob.call(ops::gotoNumber, 2).code, 0);
  EXPECT_EQ(bob.call(ops::lockRecord).code, 0);
  ASSERT_EQ(bob.call(ops::gotoKey, 20).code, 0);
  EXPECT_EQ(bob.call(ops::lockRecord).code, 9);
}

}  // namespace
}  // namespace engine_test
