// check_test.cc: `zamtab check` run as a user runs it: a sound table
// passes; a missing or unreadable primary index stamp and an SQLite index
// that no longer matches its rows are found (exit code 2) and --repair
// mends them; a table open elsewhere cannot be repaired.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "tool_test_support.h"

namespace zamtab::testing {
namespace {

// dir_ is constructed before SetUp runs and destroyed after the test, so the folder is there when
// the sample table is made, and each test damages a table of its own.
class CheckTest : public ::testing::Test {
 protected:
  void SetUp() override { makeSampleTable("people"); }
  zt::testing::TempDir dir_;
};

// Leaves out the "Table: people" line, because the same block also appears under "After the
// repair:", where that line does not come directly before it.
const char kSoundReport[] =
    "storage integrity: ok\n"
    "primary index stamp: ok\n"
    "index 0, primary key on Name: ok\n"
    "index 4, secondary on Born: ok\n"
    "index 6, composite AgeName on Age, Name: ok\n"
    "The table is sound.\n";

TEST_F(CheckTest, ASoundTablePasses) {
  const ToolRun run = runTool({"check", "people"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, std::string("Table: people\n") + kSoundReport);
  EXPECT_EQ(run.err, "");
}

TEST_F(CheckTest, ACompositeOnlyDefinedIsNoOrderToCheck) {
  {
    // The inner block ends the session before the tool runs, so the tool does not meet a table in
    // use.
    TestSession session;
    // Field numbers in key order: 3 is Height and 1 is Name, as the info line below prints them.
    // The new composite gets 7, the number after AgeName's 6.
    const int16_t heightName[] = {3, 1};
    int16_t number = 0;
    must(te_index_map("people", 2, heightName, "HeightName", 1, &number), "composite map");
    ASSERT_EQ(number, 7);
  }
  const ToolRun info = runTool({"info", "people"});
  EXPECT_NE(info.out.find(" 7  HeightName     Height, Name  composite, not maintained\n"),
            std::string::npos)
      << info.out;
  const ToolRun run = runTool({"check", "people"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // The same report as for the untouched table: index 7 is defined but has no stored order, so
  // check neither lists it nor counts it as damage.
  EXPECT_EQ(run.out, std::string("Table: people\n") + kSoundReport);
}

TEST_F(CheckTest, AMissingStampIsFoundAndRepaired) {
  SKIP_ON_SERVER("the stamp file NAME.px removed");
  ASSERT_EQ(std::remove("people.px"), 0);
  // Without --repair, check only reports: exit code 2 means problems were found, and the stamp is
  // still missing for the dump below.
  const ToolRun found = runTool({"check", "people"});
  EXPECT_EQ(found.exitCode, 2);
  EXPECT_EQ(found.out,
            "Table: people\n"
            "storage integrity: ok\n"
            "primary index stamp: missing or out of date\n"
            "indexes: not checked while the primary index stamp is damaged\n");
  EXPECT_EQ(found.err,
            "zamtab: people: problems found; `zamtab check --repair` rebuilds what is damaged\n");
  // An ordinary read refuses the table while the stamp is missing and points to the repair.
  const ToolRun dump = runTool({"dump", "people"});
  EXPECT_NE(dump.exitCode, 0);
  EXPECT_EQ(dump.err,
            "zamtab: people: Primary index is out of date; `zamtab check --repair` rebuilds it\n");

  const ToolRun repaired = runTool({"check", "people", "--repair"});
  EXPECT_EQ(repaired.exitCode, 0) << repaired.err;
  // The text is matched in one piece, so it also shows that only the primary key was rebuilt; the
  // secondary indexes needed nothing.
  EXPECT_NE(repaired.out.find("Repairing:\nrebuilt the primary key and its stamp\n\nAfter the "
                              "repair:\n" +
                              std::string(kSoundReport)),
            std::string::npos)
      << repaired.out;
  EXPECT_EQ(runTool({"dump", "people", "--format", "csv"}).out, csvRecords(1, 4));
}

TEST_F(CheckTest, AnUnreadableStampIsFoundAndRepaired) {
  SKIP_ON_SERVER("the stamp file NAME.px overwritten");
  writeFile("people.px", "not a stamp\n");
  const ToolRun found = runTool({"check", "people"});
  EXPECT_EQ(found.exitCode, 2);
  // A stamp that is there but cannot be read is told apart from a missing one; exit code and
  // repair are the same.
  EXPECT_NE(found.out.find("primary index stamp: unreadable\n"), std::string::npos) << found.out;
  const ToolRun repaired = runTool({"check", "people", "--repair"});
  EXPECT_EQ(repaired.exitCode, 0) << repaired.err;
  EXPECT_EQ(runTool({"dump", "people", "--format", "csv"}).out, csvRecords(1, 4));
}

// Changes the definition SQLite keeps of the engine's index on Born
// (te_ix_4 over column f4) so that the index no longer matches the rows:
// damage that only the storage's own check sees.
void damageIndexOnBorn(const char *path) {
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(path, &db), SQLITE_OK);
  // Only the stored text of the index changes. Its entries still hold the values of f4, while
  // SQLite now expects those of f2, so the two disagree. SQLite refuses such an update of
  // sqlite_schema unless writable_schema is on for the connection.
  ASSERT_EQ(sqlite3_exec(db,
                         "PRAGMA writable_schema = ON; UPDATE sqlite_schema SET sql = "
                         "replace(sql, 'f4', 'f2') WHERE name = 'te_ix_4'",
                         nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db);
  sqlite3_close(db);
}

TEST_F(CheckTest, ADamagedStorageIndexIsFoundAndRebuilt) {
  SKIP_ON_SERVER("an index of SQLite's inside NAME.db damaged");
  damageIndexOnBorn("people.db");
  const ToolRun found = runTool({"check", "people"});
  EXPECT_EQ(found.exitCode, 2);
  // Two checks, because the first alone would accept "ok" and the second alone would accept a
  // report without the line.
  EXPECT_NE(found.out.find("storage integrity: "), std::string::npos);
  EXPECT_EQ(found.out.find("storage integrity: ok"), std::string::npos) << found.out;
  EXPECT_NE(found.out.find("from index te_ix_4\n"), std::string::npos) << found.out;

  const ToolRun repaired = runTool({"check", "people", "--repair"});
  EXPECT_EQ(repaired.exitCode, 0) << repaired.err;
  // Storage damage makes the repair rebuild every maintained index, the primary key first, and not
  // just the one that was named.
  EXPECT_NE(repaired.out.find("Repairing:\n"
                              "rebuilt the primary key and its stamp\n"
                              "rebuilt index 4, secondary on Born\n"
                              "rebuilt index 6, composite AgeName on Age, Name\n"
                              "\nAfter the repair:\n" +
                              std::string(kSoundReport)),
            std::string::npos)
      << repaired.out;
  // A new process checks again, which shows that the repair was stored and not merely reported.
  EXPECT_EQ(runTool({"check", "people"}).exitCode, 0);
}

TEST_F(CheckTest, RepairWaitsForTheTableToBeClosedElsewhere) {
  SKIP_ON_SERVER("the stamp file NAME.px removed");
  TestSession session;
  uint16_t handle = 0;
  ASSERT_EQ(te_table_open("people", &handle, 0, 0), 0);
  // Removed only after the open, since a table without its stamp would not open. The handle stays
  // open until the tool has returned.
  ASSERT_EQ(std::remove("people.px"), 0);
  const ToolRun run = runTool({"check", "people", "--repair"});
  // The repair is refused with 3, not the 2 of damage found, and names the session that has the
  // table open.
  EXPECT_EQ(run.exitCode, 3) << "in use by another session";
  EXPECT_EQ(run.err,
            "zamtab: people: rebuilding the primary key: Unable to perform operation on open "
            "table; open in session TESTER\n");
  te_table_close(handle);
}

}  // namespace
}  // namespace zamtab::testing
