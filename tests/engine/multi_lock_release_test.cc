// multi_lock_release_test.cc: record locks end with the record they lock,
// and the registry rows and locks of a killed process end with the next
// open of the table, so that nothing of them is left for ever.
#include "engine_test_support.h"

namespace engine_test {
namespace {

// What te_examine_locks counts for the table `name` (`count`: sessions,
// table locks or record locks, of live and dead sessions alike), read in
// a child process's session of its own; -1 when it cannot be read.
int32_t examinedCount(const std::string &name, int32_t TeLockReport::*count) {
  ChildProcess child([&](Channel &channel) {
    Reply reply;
    TeLockReport *report = nullptr;
    if (te_session_start("examiner", TE_SHARE_SHARED) == 0 &&
        te_examine_locks(name.c_str(), &report) == 0) {
      reply.code = 0;
      reply.value = report->*count;
      te_examine_free(report);
    }
    te_session_end();
    channel.send(reply);
    return 0;
  });
  Reply reply;
  if (child.channel().receive(reply, kReplyTimeout) != Received::kMessage) reply.code = -1;
  child.finish();
  return reply.code == 0 ? reply.value : -1;
}

constexpr int32_t TeLockReport::*kSessions = &TeLockReport::sessionCount;
constexpr int32_t TeLockReport::*kTableLocks = &TeLockReport::tableLockCount;
constexpr int32_t TeLockReport::*kRecordLocks = &TeLockReport::recordLockCount;

class MultiLockRelease : public EngineProcessTest {
 protected:
  void SetUp() override {
    createTable({10, 20, 30});
    ASSERT_EQ(holder_.call(ops::openTable).code, 0);
    ASSERT_EQ(holder_.call(ops::gotoNumber, 2).code, 0);
    ASSERT_EQ(holder_.call(ops::lockRecord).code, 0);
  }
  Peer holder_{"holder", table()};
};

// A table lock that meets every record lock of another handle.
struct TableLockCase {
  const char *name;
  int16_t type;
};

class MultiLockReleaseByType : public MultiLockRelease,
                               public ::testing::WithParamInterface<TableLockCase> {};

TEST_P(MultiLockReleaseByType, DeletingALockedRecordEndsItsLock) {
  ASSERT_EQ(holder_.call(ops::deleteCurrent).code, 0);

  Peer other("other", table());
  ASSERT_EQ(other.call(ops::openTable).code, 0);
  Reply locked = other.call(ops::tableLock, GetParam().type);
  EXPECT_EQ(locked.code, 0) << "the deleted record's lock still counts";
  EXPECT_EQ(examinedCount(table(), kRecordLocks), 0);
}

INSTANTIATE_TEST_SUITE_P(TableLocks, MultiLockReleaseByType,
                         ::testing::Values(TableLockCase{"full", TE_LOCK_FULL},
                                           TableLockCase{"write", TE_LOCK_WRITE}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(MultiLockRelease, NextOpenClearsAKilledProcessesRowsAndLocks) {
  ASSERT_EQ(holder_.call(ops::tableLock, TE_LOCK_WRITE).code, 0);
  ASSERT_EQ(examinedCount(table(), kSessions), 1);
  ASSERT_EQ(examinedCount(table(), kTableLocks), 1);
  ASSERT_EQ(examinedCount(table(), kRecordLocks), 1);

  holder_.kill();
  Peer next("next", table());
  ASSERT_EQ(next.call(ops::openTable).code, 0);

  EXPECT_EQ(examinedCount(table(), kSessions), 1) << "only the next session has the table open";
  EXPECT_EQ(examinedCount(table(), kTableLocks), 0);
  EXPECT_EQ(examinedCount(table(), kRecordLocks), 0);
}

}  // namespace
}  // namespace engine_test
