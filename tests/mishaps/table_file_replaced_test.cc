// table_file_replaced_test.cc: NAME.db moved away and another table's file
// moved in its place while a session has the table open. The session's
// writes are refused (5) and write nothing; nobody else opens, deletes or
// re-indexes the file put in place while that session lives; both files
// pass SQLite's integrity check and hold their own records.
#include <cstdio>

#include "mishap_support.h"

namespace mishaps {
namespace {

using engine_test::EngineProcessTest;
using engine_test::Peer;
using engine_test::PeerState;
namespace ops = engine_test::ops;

// Swaps the files under an open table and follows what each party may still do. Setup gives the
// table five records and the other table three, and the body adds five more through the session
// that stays open, so a count of 10 or 3 tells which file is being read. The refusals are checked
// while that session lives, the files themselves only after it has closed.
class TableFileMishap : public EngineProcessTest,
                        public ::testing::WithParamInterface<const char *> {
 protected:
  void SetUp() override {
    SKIP_ON_SERVER("NAME.db moved away and another table's file moved in its place");
    // Set before either table is created, so the whole scenario runs under the journal mode of the
    // parameter.
    setenv("TABENGINE_JOURNAL", GetParam(), 1);
    createTable({1, 2, 3, 4, 5});
    Peer other("setup", otherTable());
    ASSERT_EQ(other.call(ops::createTable).code, 0);
    ASSERT_EQ(other.call(ops::openTable).code, 0);
    for (int32_t key : {1, 2, 3}) ASSERT_EQ(other.call(ops::addRecord, key).code, 0);
  }
  void TearDown() override { unsetenv("TABENGINE_JOURNAL"); }
  std::string otherTable() const { return table() + "-other"; }
  std::string asideFile() const { return table() + "-aside.db"; }
};

// Only the code matters here, so the lock handle is dropped; the unused key gives the function the
// shape of the other peer operations.
Reply lockCurrent(PeerState &s, int32_t) {
  uint16_t lock = 0;
  return Reply{te_record_lock(s.table, &lock)};
}

TEST_P(TableFileMishap, NothingIsWrittenToTheWrongFile) {
  Peer user("user", table());
  ASSERT_EQ(user.call(ops::openTable).code, 0);
  for (int32_t key : {6, 7, 8, 9, 10}) ASSERT_EQ(user.call(ops::addRecord, key).code, 0);

  // The order matters: the table's own file must leave the name before the other takes it, since
  // rename replaces an existing target. The .px is not set aside, so the other table's copy takes
  // its place for good.
  ASSERT_EQ(std::rename((table() + ".db").c_str(), asideFile().c_str()), 0);
  ASSERT_EQ(std::rename((otherTable() + ".db").c_str(), (table() + ".db").c_str()), 0);
  ASSERT_EQ(std::rename((otherTable() + ".px").c_str(), (table() + ".px").c_str()), 0);

  EXPECT_EQ(user.call(ops::addRecord, 11).code, 5) << "a record was added through a moved file";
  // Moving must still succeed, because the replace and the lock below both act on the current
  // record.
  ASSERT_EQ(user.call(ops::gotoNumber, 1).code, 0);
  EXPECT_EQ(user.call(ops::bumpCurrent).code, 5) << "a record was replaced through a moved file";
  EXPECT_EQ(user.call(lockCurrent).code, 5) << "a record lock was written through a moved file";
  Reply count = user.call(ops::recordCount);
  EXPECT_EQ(count.code, 0) << "the session can no longer read its own file";
  EXPECT_EQ(count.value, 10);

  {
    // The inner scope ends this peer before the delete and the index change, leaving user as the
    // session that blocks them.
    Peer late("late", table());
    EXPECT_EQ(late.call(ops::openTable).code, 10)
        << "the file put in place was opened while a session used the one it replaced";
  }
  Reply deleted = inSession([&] { return Reply{te_table_delete(table().c_str())}; });
  EXPECT_EQ(deleted.code, 83);
  Reply reindexed = inSession([&] {
    static const int16_t field = engine_test::kCount;
    return Reply{te_index_add(table().c_str(), 1, &field, TE_INDEX_SECONDARY)};
  });
  EXPECT_EQ(reindexed.code, 83);
  EXPECT_EQ(user.call(ops::closeTable).code, 0);

  EXPECT_EQ(integrityOf(asideFile()), "ok");
  EXPECT_EQ(recordsIn(asideFile()), 10) << "the moved file lost records";
  EXPECT_EQ(integrityOf(table() + ".db"), "ok");
  EXPECT_EQ(recordsIn(table() + ".db"), 3) << "the file put in place was written to";

  Peer after("after", table());
  ASSERT_EQ(after.call(ops::openTable).code, 0) << "once the session has gone it opens";
  Reply whole = after.call(ops::checkEveryRecord);
  EXPECT_EQ(whole.code, 0) << whole.text;
  // Key 4 follows keys 1 to 3 of the file now in place.
  EXPECT_EQ(after.call(ops::addRecord, 4).code, 0);
}

INSTANTIATE_TEST_SUITE_P(Mishaps, TableFileMishap, ::testing::Values("wal", "rollback"),
                         [](const auto &info) { return std::string(info.param); });

}  // namespace
}  // namespace mishaps
