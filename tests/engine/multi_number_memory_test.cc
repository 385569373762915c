// multi_number_memory_test.cc: the record number a handle last saw, which
// te_goto_number takes to mean the record seen: it lasts over more than
// one move to it after other processes' inserts, and te_goto_locked forgets
// it (the handle has moved to a record whose number it never saw).
#include "engine_test_support.h"

namespace engine_test {
namespace {

// Makes the record of the lock taken last current.
Reply gotoLocked(PeerState &s, int32_t) {
  return Reply{te_goto_locked(s.table, s.lock)};
}

class MultiNumberMemory : public EngineProcessTest {
 protected:
  void SetUp() override {
    createTable({10, 20, 30});
    ASSERT_EQ(alice_.call(ops::openTable).code, 0);
    ASSERT_EQ(bob_.call(ops::openTable).code, 0);
  }
  // Alice goes to record number n and reads key `key` there.
  void aliceGoesTo(int32_t n, int32_t key) {
    ASSERT_EQ(alice_.call(ops::gotoNumber, n).code, 0) << "number " << n;
    ASSERT_EQ(alice_.call(ops::readKey).value, key) << "number " << n;
  }
  Peer alice_{"alice", table()};
  Peer bob_{"bob", table()};
};

TEST_F(MultiNumberMemory, EveryMoveToTheNumberSeenReachesTheRecordSeen) {
  ASSERT_NO_FATAL_FAILURE(aliceGoesTo(2, 20));
  ASSERT_EQ(bob_.call(ops::addRecord, 5).code, 0);  // sorts first
  ASSERT_EQ(bob_.call(ops::addRecord, 6).code, 0);  // and second

  for (int move = 1; move <= 3; ++move) {
    SCOPED_TRACE("move " + std::to_string(move));
    ASSERT_EQ(alice_.call(ops::gotoNumber, 2).code, 0);
    EXPECT_EQ(alice_.call(ops::readKey).value, 20);
  }
  EXPECT_EQ(alice_.call(ops::recordNumber).value, 4);
}

TEST_F(MultiNumberMemory, GoingToALockedRecordForgetsTheNumberSeen) {
  ASSERT_NO_FATAL_FAILURE(aliceGoesTo(3, 30));
  ASSERT_EQ(alice_.call(ops::lockRecord).code, 0);
  ASSERT_NO_FATAL_FAILURE(aliceGoesTo(1, 10));

  ASSERT_EQ(alice_.call(gotoLocked).code, 0);
  ASSERT_EQ(alice_.call(ops::readKey).value, 30);
  // Number 1 is now a rank in the table, not the record on which the
  // handle stands.
  ASSERT_EQ(alice_.call(ops::gotoNumber, 1).code, 0);
  EXPECT_EQ(alice_.call(ops::readKey).value, 10);
}

}  // namespace
}  // namespace engine_test
