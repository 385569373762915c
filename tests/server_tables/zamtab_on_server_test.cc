// zamtab on tables that live on the test server: the same commands as on
// files show, check, copy, rename and delete them, run one reading SQL
// statement on them, name the sessions and locks of another process that
// uses the table, and refuse to delete it while that process has it open
// (exit code 3).
#include <chrono>
#include <regex>

#include "../tools/tool_test_support.h"
#include "server_table_peers.h"

namespace server_tables_test {
namespace {

using zamtab::testing::ChildHolder;
using zamtab::testing::csvRecords;
using zamtab::testing::runTool;
using zamtab::testing::sectionLines;
using zamtab::testing::ToolRun;

// The sample table (tool_test_support.h) on the server under `base`.
class ZamtabOnServerTest : public ServerTablesTest {
 protected:
  void SetUp() override {
    ServerTablesTest::SetUp();
    if (IsSkipped()) return;
    zamtab::testing::makeSampleTable(base_);
  }
  void TearDown() override {
    if (!IsSkipped()) runTool({"delete", base_});
    ServerTablesTest::TearDown();
  }
  // Work folder of the tool's output files, as for the tool tests.
  zt::testing::TempDir dir_;
};

bool anyLineWith(const std::vector<std::string> &lines, const std::string &a,
                 const std::string &b) {
  for (const std::string &line : lines)
    if (line.find(a) != std::string::npos && line.find(b) != std::string::npos) return true;
  return false;
}

TEST_F(ZamtabOnServerTest, ShowsAndChecksAServerTable) {
  const ToolRun info = runTool({"info", base_});
  ASSERT_EQ(info.exitCode, 0) << info.err;
  EXPECT_NE(info.out.find("Records: 4\n"), std::string::npos) << info.out;
  EXPECT_TRUE(anyLineWith(sectionLines(info.out, "Indexes:"), "AgeName", "composite")) << info.out;
  EXPECT_TRUE(std::regex_search(info.out, std::regex("Files:\n.*\n[- ]+\nte_t[0-9]+ +[0-9]+\n")))
      << "a server table's one place is its schema\n"
      << info.out;

  const ToolRun dump = runTool({"dump", "--format", "csv", base_});
  ASSERT_EQ(dump.exitCode, 0) << dump.err;
  EXPECT_EQ(dump.out, csvRecords(1, 4));
  const ToolRun withSuffix = runTool({"dump", "--format", "csv", base_ + ".db"});
  EXPECT_EQ(withSuffix.out, dump.out) << "the name with .db names the table, as for a file\n"
                                      << withSuffix.err;

  const ToolRun check = runTool({"check", base_});
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
  EXPECT_NE(check.out.find("The table is sound."), std::string::npos) << check.out;
}

TEST_F(ZamtabOnServerTest, CopiesRenamesAndDeletesByName) {
  const std::string copy = base_ + "_copy", renamed = base_ + "_renamed";
  struct Step {
    std::vector<std::string> args;
    int exitCode;
  };
  const Step steps[] = {
      {{"copy", base_, copy}, 0}, {{"rename", copy, renamed}, 0}, {{"info", copy}, 1},
      {{"check", renamed}, 0},    {{"delete", renamed}, 0},       {{"delete", renamed}, 1},
  };
  for (const Step &step : steps) {
    const ToolRun run = runTool(step.args);
    EXPECT_EQ(run.exitCode, step.exitCode)
        << step.args[0] << " " << step.args[1] << ": " << run.err;
  }
  const ToolRun dump = runTool({"dump", "--format", "csv", base_});
  EXPECT_EQ(dump.out, csvRecords(1, 4)) << "the source stays as it was";
}

TEST_F(ZamtabOnServerTest, RunsOneReadingStatementInTheServersSql) {
  // The server folds unquoted names to lower case: the fields' names are
  // quoted.
  const ToolRun all = runTool({"sql", base_,
                               "SELECT \"Name\", \"Age\", \"Height\", \"Born\", \"Notes\" "
                               "FROM records",
                               "--format", "csv"});
  ASSERT_EQ(all.exitCode, 0) << all.err;
  EXPECT_EQ(all.out, csvRecords(1, 4)) << "the same values as dump gives";
  struct Refused {
    const char *sql;
    const char *said;
  };
  const Refused refused[] = {
      {"SELECT 1; SELECT 2", "multiple commands"},
      {"DELETE FROM records", "cannot delete from view"},
      {"DELETE FROM te_records", "read-only"},
      {" -- nothing", "no statement"},
      {"SELEC 1", "syntax error"},
  };
  for (const Refused &query : refused) {
    const ToolRun run = runTool({"sql", base_, query.sql});
    EXPECT_EQ(run.exitCode, 1) << query.sql;
    EXPECT_NE(run.err.find(query.said), std::string::npos) << query.sql << ": " << run.err;
  }
  const ToolRun count = runTool({"sql", base_, "SELECT count(*) AS n FROM records"});
  EXPECT_EQ(count.out, "n\n-\n4\n") << "nothing refused changed the table";
}

// Opens the table as "HOLDER", takes a guard lock and locks the first
// record (Ada), then waits to be killed.
bool holdLocks(const std::string &table) {
  uint16_t handle = 0, lock = 0;
  return te_session_start("HOLDER", TE_SHARE_SHARED) == 0 &&
         te_table_open(table.c_str(), &handle, 0, 0) == 0 &&
         te_table_lock(handle, TE_LOCK_GUARD) == 0 && te_goto_first(handle) == 0 &&
         te_record_lock(handle, &lock) == 0;
}

TEST_F(ZamtabOnServerTest, NamesAnotherProcessAndItsLocksAndKeepsDeleteAway) {
  ChildHolder holder([&] { return holdLocks(base_); });
  ASSERT_TRUE(holder.ready());
  const ToolRun locks = runTool({"locks", base_});
  ASSERT_EQ(locks.exitCode, 0) << locks.err;
  EXPECT_TRUE(
      anyLineWith(sectionLines(locks.out, "Sessions with the table open:"), "HOLDER", "shared"))
      << locks.out;
  EXPECT_TRUE(anyLineWith(sectionLines(locks.out, "Table locks:"), "3 (guard)", "HOLDER"))
      << locks.out;
  EXPECT_TRUE(anyLineWith(sectionLines(locks.out, "Record locks:"), "Name=Ada", "HOLDER"))
      << locks.out;

  const ToolRun refused = runTool({"delete", base_});
  EXPECT_EQ(refused.exitCode, 3) << refused.err;
  EXPECT_NE(refused.err.find("HOLDER"), std::string::npos) << refused.err;

  holder.kill();
  // The server ends the killed process's session once it sees its socket
  // closed.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  ToolRun after;
  do {
    after = runTool({"locks", base_});
    ASSERT_EQ(after.exitCode, 0) << after.err;
  } while (after.out.find("HOLDER") != std::string::npos &&
           std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(after.out.find("HOLDER"), std::string::npos) << after.out;
  EXPECT_EQ(runTool({"delete", base_}).exitCode, 0) << "nobody keeps the table now";
}

}  // namespace
}  // namespace server_tables_test
