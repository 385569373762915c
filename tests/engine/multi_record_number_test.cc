// multi_record_number_test.cc: going to the record number a handle last
// saw reaches the record it saw, whatever other processes inserted or
// deleted in between.
#include "engine_test_support.h"

namespace engine_test {
namespace {

class MultiLastSeenNumber : public EngineProcessTest {
 protected:
  void SetUp() override {
    createTable({10, 20, 30});
    ASSERT_EQ(alice_.call(ops::openTable).code, 0);
    ASSERT_EQ(bob_.call(ops::openTable).code, 0);
    ASSERT_EQ(alice_.call(ops::gotoNumber, 2).code, 0);
    ASSERT_EQ(alice_.call(ops::readKey).value, 20);
  }
  Peer alice_{"alice", table()};
  Peer bob_{"bob", table()};
};

TEST_F(MultiLastSeenNumber, ReachesTheSameRecordAfterAnInsertBeforeIt) {
  ASSERT_EQ(bob_.call(ops::addRecord, 5).code, 0);  // sorts first

  ASSERT_EQ(alice_.call(ops::gotoNumber, 2).code, 0);
  EXPECT_EQ(alice_.call(ops::readKey).value, 20);
  EXPECT_EQ(alice_.call(ops::recordNumber).value, 3);
  // Any other number is a rank in the table as it is now.
  ASSERT_EQ(alice_.call(ops::gotoNumber, 1).code, 0);
  EXPECT_EQ(alice_.call(ops::readKey).value, 5);
}

TEST_F(MultiLastSeenNumber, WriteByTheLastSeenNumberReplacesTheRecordRead) {
  ASSERT_EQ(bob_.call(ops::addRecord, 5).code, 0);

  ASSERT_EQ(alice_.call(ops::gotoNumber, 2).code, 0);
  ASSERT_EQ(alice_.call(ops::bumpCurrent).code, 0);
  ASSERT_EQ(bob_.call(ops::gotoKey, 20).code, 0);
  EXPECT_EQ(bob_.call(ops::readCount).value, 1);
  ASSERT_EQ(bob_.call(ops::gotoKey, 10).code, 0);
  EXPECT_EQ(bob_.call(ops::readCount).value, 0);
}

TEST_F(MultiLastSeenNumber, GivesFiftyWhenAnotherProcessDeletedTheRecord) {
  ASSERT_EQ(bob_.call(ops::gotoKey, 20).code, 0);
  ASSERT_EQ(bob_.call(ops::deleteCurrent).code, 0);

  EXPECT_EQ(alice_.call(ops::gotoNumber, 2).code, 50);
  EXPECT_EQ(alice_.call(ops::readKey).code, 50);
  EXPECT_EQ(alice_.call(ops::recordNumber).code, 50);
  // The position stayed where the deleted record stood.
  ASSERT_EQ(alice_.call(ops::gotoNext).code, 0);
  EXPECT_EQ(alice_.call(ops::readKey).value, 30);
}

}  // namespace
}  // namespace engine_test
