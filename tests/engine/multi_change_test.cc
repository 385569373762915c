// multi_change_test.cc: a handle learns of other processes' writes to its
// table, and not of its own, until it takes note of them.
#include "engine_test_support.h"

namespace engine_test {
namespace {

// Each peer is a process of its own that opens the table once in SetUp and keeps it open, so a
// test's calls build on what that peer's handle has already noticed.
class MultiChange : public EngineProcessTest {
 protected:
  void SetUp() override {
    createTable({10, 20, 30});
    ASSERT_EQ(alice_.call(ops::openTable).code, 0);
    ASSERT_EQ(bob_.call(ops::openTable).code, 0);
  }
  Peer alice_{"alice", table()};
  Peer bob_{"bob", table()};
};

TEST_F(MultiChange, SeesAnotherProcessesWriteUntilRefreshed) {
  EXPECT_EQ(alice_.call(ops::changed).value, 0);

  // The bump works on the current record, so bob has to stand on one first.
  ASSERT_EQ(bob_.call(ops::gotoNumber, 1).code, 0);
  ASSERT_EQ(bob_.call(ops::bumpCurrent).code, 0);
  EXPECT_EQ(bob_.call(ops::changed).value, 0) << "its own write";
  EXPECT_EQ(alice_.call(ops::changed).value, 1);
  EXPECT_EQ(alice_.call(ops::changed).value, 1) << "asking again is no refresh";

  ASSERT_EQ(alice_.call(ops::refresh).code, 0);
  EXPECT_EQ(alice_.call(ops::changed).value, 0);
}

TEST_F(MultiChange, OwnWriteIsSeenOnlyByTheOthers) {
  // Here the roles are reversed: alice writes, so her answer stays 0 while bob's turns to 1.
  ASSERT_EQ(alice_.call(ops::addRecord, 40).code, 0);
  EXPECT_EQ(alice_.call(ops::changed).value, 0);
  EXPECT_EQ(bob_.call(ops::changed).value, 1);
}

TEST_F(MultiChange, SeesAnotherProcessesDelete) {
  ASSERT_EQ(bob_.call(ops::gotoNumber, 3).code, 0);
  ASSERT_EQ(bob_.call(ops::deleteCurrent).code, 0);
  EXPECT_EQ(alice_.call(ops::changed).value, 1);
  // Three records less the deleted one gives 2, although alice has not called refresh: the change
  // notice stays pending, but it does not hold back what her reads return.
  EXPECT_EQ(alice_.call(ops::recordCount).value, 2) << "reads see the change at once";
}

}  // namespace
}  // namespace engine_test
