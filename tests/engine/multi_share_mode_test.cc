// multi_share_mode_test.cc: a single-user session opens its tables
// exclusively against every other session.
#include "engine_test_support.h"

namespace engine_test {
namespace {

class MultiExclusiveSession : public EngineProcessTest {
 protected:
  void SetUp() override { createTable({10, 20, 30}); }
  // Members are built before SetUp runs, so both peers receive the table's name before createTable
  // is called; neither opens the table until a test asks.
  Peer single_{"single", table(), TE_SHARE_SINGLE};
  Peer shared_{"shared", table(), TE_SHARE_SHARED};
};

TEST_F(MultiExclusiveSession, ItsOpenTableRefusesAnotherSessionsOpen) {
  ASSERT_EQ(single_.call(ops::openTable).code, 0);
  EXPECT_EQ(shared_.call(ops::openTable).code, 10);
  Peer otherSingle("other single", table(), TE_SHARE_SINGLE);
  EXPECT_EQ(otherSingle.call(ops::openTable).code, 10);

  // otherSingle is still alive here, so the 0 below also shows that its refused open left no claim
  // on the table.
  ASSERT_EQ(single_.call(ops::closeTable).code, 0);
  EXPECT_EQ(shared_.call(ops::openTable).code, 0);
}

TEST_F(MultiExclusiveSession, CannotOpenATableAnotherSessionHasOpen) {
  ASSERT_EQ(shared_.call(ops::openTable).code, 0);
  EXPECT_EQ(single_.call(ops::openTable).code, 10);

  ASSERT_EQ(shared_.call(ops::closeTable).code, 0);
  EXPECT_EQ(single_.call(ops::openTable).code, 0);
}

TEST_F(MultiExclusiveSession, ItsTablesAreFreeAgainWhenItsProcessDies) {
  ASSERT_EQ(single_.call(ops::openTable).code, 0);
  // The table is never closed first, so the open below succeeds only if a dead process's claim no
  // longer counts.
  single_.kill();
  EXPECT_EQ(shared_.call(ops::openTable).code, 0);
}

}  // namespace
}  // namespace engine_test
