// multi_lock_release_test.cc: record locks end with the record they lock,
// and the registry rows of a killed process end with the next open of the
// table, so that nothing of them is left in the file for ever.
#include <sqlite3.h>

#include "engine_test_support.h"

namespace engine_test {
namespace {

// The number of rows of registry table `registry` in the table file at
// `path`, read with SQLite itself (read-only); -1 when it cannot be read.
int64_t registryRows(const std::string &path, const std::string &registry) {
  sqlite3 *db = nullptr;
  int64_t rows = -1;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt *count = nullptr;
    std::string sql = "SELECT count(*) FROM " + registry;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &count, nullptr) == SQLITE_OK &&
        sqlite3_step(count) == SQLITE_ROW)
      rows = sqlite3_column_int64(count, 0);
    sqlite3_finalize(count);
  }
  sqlite3_close(db);
  return rows;
}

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
  EXPECT_EQ(registryRows(table() + ".db", "te_record_locks"), 0);
}

INSTANTIATE_TEST_SUITE_P(TableLocks, MultiLockReleaseByType,
                         ::testing::Values(TableLockCase{"full", TE_LOCK_FULL},
                                           TableLockCase{"write", TE_LOCK_WRITE}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(MultiLockRelease, NextOpenClearsAKilledProcessesRegistryRows) {
  ASSERT_EQ(holder_.call(ops::tableLock, TE_LOCK_WRITE).code, 0);
  const std::string file = table() + ".db";
  ASSERT_EQ(registryRows(file, "te_sessions"), 1);
  ASSERT_EQ(registryRows(file, "te_table_locks"), 1);
  ASSERT_EQ(registryRows(file, "te_record_locks"), 1);

  holder_.kill();
  Peer next("next", table());
  ASSERT_EQ(next.call(ops::openTable).code, 0);

  EXPECT_EQ(registryRows(file, "te_sessions"), 1) << "only the next session has the table open";
  EXPECT_EQ(registryRows(file, "te_table_locks"), 0);
  EXPECT_EQ(registryRows(file, "te_record_locks"), 0);
}

}  // namespace
}  // namespace engine_test
