// sql_test.cc: `zamtab sql` run as a user runs it, on the sample table:
// the view's rows in the three formats, the same values `zamtab dump`
// gives, results without rows, and the refusal of anything but one
// read-only statement, which leaves the table as it was; and `check
// --repair` giving a table without the view (an older one) its view.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "tool_test_support.h"

namespace zamtab::testing {
namespace {

class SqlCommandTest : public ::testing::Test {
 protected:
  void SetUp() override { makeSampleTable("people"); }
  zt::testing::TempDir dir_;
};

// Field names in double quotes, which SQLite and a server's SQL both take
// as the names as written (a server folds names that are not quoted).
const char kAllFields[] = "SELECT \"Name\", \"Age\", \"Height\", \"Born\", \"Notes\" FROM records";

TEST_F(SqlCommandTest, GivesWhatDumpGivesInCsvAndJson) {
  for (const char *format : {"csv", "json"}) {
    SCOPED_TRACE(format);
    const ToolRun dump = runTool({"dump", "people", "--format", format});
    ASSERT_EQ(dump.exitCode, 0) << dump.err;
    const ToolRun sql = runTool({"sql", "people", kAllFields, "--format", format});
    ASSERT_EQ(sql.exitCode, 0) << sql.err;
    EXPECT_EQ(sql.err, "");
    EXPECT_EQ(sql.out, dump.out);
  }
  const ToolRun csv = runTool({"sql", "people", kAllFields, "--format", "csv"});
  EXPECT_EQ(csv.out, csvRecords(1, 4));
}

TEST_F(SqlCommandTest, TableFormatAlignsNumbersRight) {
  const ToolRun run =
      runTool({"sql", "people",
               "SELECT recno, \"Name\", \"Age\", \"Born\", length(\"Notes\") AS n FROM records"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out,
            "recno  Name          Age  Born         n\n"
            "-----  ------------  ---  ----------  --\n"
            "    1  Ada            36  1815-12-10  33\n"
            "    2  Alan           41  1912-06-23\n"
            "    3  Grace                           5\n"
            "    4  Zu, Chongzhi   70  0429-01-01  17\n");
}

TEST_F(SqlCommandTest, ValuesOfEveryKindInJson) {
  SKIP_ON_SERVER("SQLite's blob literal, as the table file's own connection reads it");
  const ToolRun run =
      runTool({"sql", "people", "SELECT 1 AS i, 0.5 AS r, 'a\"b' AS t, x'00FF' AS b, NULL AS n",
               "--format", "json"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out,
            "[\n  {\"i\": 1, \"r\": 0.5, \"t\": \"a\\\"b\", \"b\": \"x'00FF'\", \"n\": null}\n]\n");
}

TEST_F(SqlCommandTest, NoRowsGiveTheHeaderAlone) {
  const std::string none = "SELECT \"Name\", \"Age\" FROM records WHERE \"Age\" > 100";
  struct Case {
    const char *format;
    const char *out;
  };
  const Case cases[] = {
      {"table", "Name  Age\n----  ---\n"},
      {"csv", "Name,Age\r\n"},
      {"json", "[]\n"},
  };
  for (const Case &c : cases) {
    const ToolRun run = runTool({"sql", "people", none, "--format", c.format});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, c.out) << c.format;
  }
}

TEST_F(SqlCommandTest, RefusesAllButOneReadOnlyStatement) {
  SKIP_ON_SERVER("SQLite's statements and messages on NAME.db");
  const ToolRun before = runTool({"dump", "people", "--format", "csv"});
  struct Case {
    const char *sql;
    const char *error;  // a part of standard error
  };
  const Case cases[] = {
      {"DELETE FROM records", "cannot modify records because it is a view"},
      {"DELETE FROM te_records", "refused"},
      {"UPDATE te_records SET f2 = 1", "refused"},
      {"SELECT 1; DELETE FROM te_records", "more than one statement"},
      {"ATTACH 'other.db' AS other", "refused"},
      {"PRAGMA journal_mode = DELETE", "refused"},
      {"SELECT Nmae FROM records", "no such column: Nmae"},
      {"", "no statement"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sql);
    const ToolRun run = runTool({"sql", "people", c.sql});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("zamtab: people: Invalid argument: "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
  }
  const ToolRun after = runTool({"dump", "people", "--format", "csv"});
  EXPECT_EQ(after.out, before.out);
  EXPECT_FALSE(std::ifstream("other.db").good());
}

TEST_F(SqlCommandTest, CheckRepairGivesATableItsViewBack) {
  SKIP_ON_SERVER("the view dropped from NAME.db and the stamp file NAME.px removed");
  // A table without the view whose stamp is gone, so that it does not open
  // either: the repair's rebuild of the primary key brings the view back.
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open("people.db", &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "DROP VIEW records", nullptr, nullptr, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db);
  sqlite3_close(db);
  ASSERT_EQ(std::remove("people.px"), 0);
  const ToolRun missing = runTool({"sql", "people", "SELECT count(*) FROM records"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("no such table: records"), std::string::npos) << missing.err;
  const ToolRun repair = runTool({"check", "people", "--repair"});
  ASSERT_EQ(repair.exitCode, 0) << repair.out << repair.err;
  const ToolRun csv = runTool({"sql", "people", kAllFields, "--format", "csv"});
  ASSERT_EQ(csv.exitCode, 0) << csv.err;
  EXPECT_EQ(csv.out, csvRecords(1, 4));
}

TEST(SqlArguments, ClearErrorsAndHelp) {
  zt::testing::TempDir dir;
  struct Case {
    std::vector<std::string> args;
    std::string error;  // a part of standard error
  };
  const Case cases[] = {
      {{"sql", "missing", "SELECT 1"}, "zamtab: missing: Table was not found"},
      {{"sql", "people"}, "SQL is required"},
      {{"sql", "people", "SELECT 1", "--format", "xml"}, "--format: xml not in {table,csv,json}"},
  };
  for (const Case &c : cases) {
    const ToolRun run = runTool(c.args);
    EXPECT_NE(run.exitCode, 0) << c.error;
    EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
  }
  const ToolRun help = runTool({"sql", "--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("records"), std::string::npos) << help.out;
}

}  // namespace
}  // namespace zamtab::testing
