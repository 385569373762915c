// multi_table_in_use_test.cc: a table another process has open is neither
// deleted nor renamed (83), in either journal mode; in the rollback
// journal's mode no busy file of SQLite's stands in the way, so only the
// engine's own check of the sessions can refuse.
#include <stdlib.h>

#include <filesystem>

#include "engine_test_support.h"

namespace engine_test {
namespace {

// Peer ops: delete and rename the peer's table (to its name + "2").
Reply deleteTable(PeerState &s, int32_t) {
  return Reply{te_table_delete(s.tableName.c_str())};
}

Reply renameTable(PeerState &s, int32_t) {
  return Reply{te_table_rename(s.tableName.c_str(), (s.tableName + "2").c_str())};
}

// A journal mode as TABENGINE_JOURNAL sets it (null: the default, the
// write-ahead log).
struct JournalCase {
  const char *name;
  const char *setting;
};

class MultiTableInUse : public EngineProcessTest,
                        public ::testing::WithParamInterface<JournalCase> {
 protected:
  // Every session forked from here on keeps the table in the case's mode.
  void SetUp() override {
    if (GetParam().setting) setenv("TABENGINE_JOURNAL", GetParam().setting, 1);
    createTable({10, 20, 30});
  }
  void TearDown() override { unsetenv("TABENGINE_JOURNAL"); }
};

TEST_P(MultiTableInUse, OpenElsewhereRefusesDeleteAndRename) {
  Peer holder("holder", table());
  ASSERT_EQ(holder.call(ops::openTable).code, 0);
  Peer other("other", table());

  EXPECT_EQ(other.call(deleteTable).code, 83);
  EXPECT_EQ(other.call(renameTable).code, 83);
  EXPECT_TRUE(std::filesystem::exists(table() + ".db"));
  EXPECT_EQ(holder.call(ops::recordCount).value, 3);
  EXPECT_EQ(holder.call(ops::gotoNumber, 3).code, 0);
  EXPECT_EQ(holder.call(ops::readKey).value, 30);

  ASSERT_EQ(holder.call(ops::closeTable).code, 0);
  EXPECT_EQ(other.call(deleteTable).code, 0) << "refused although nobody has it open";
}

INSTANTIATE_TEST_SUITE_P(Journals, MultiTableInUse,
                         ::testing::Values(JournalCase{"wal", nullptr},
                                           JournalCase{"rollback", "rollback"}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace engine_test
