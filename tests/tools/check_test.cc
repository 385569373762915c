// check_test.cc: `zamtab check` run as a user runs it: a sound table
// passes; a missing primary index stamp is found (exit code 2) and
// --repair mends it; a table open elsewhere cannot be repaired.
#include <gtest/gtest.h>

#include "tool_test_support.h"

namespace zamtab::testing {
namespace {

class CheckTest : public ::testing::Test {
 protected:
  void SetUp() override { makeSampleTable("people"); }
  zt::testing::TempDir dir_;
};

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

TEST_F(CheckTest, AMissingStampIsFoundAndRepaired) {
  ASSERT_EQ(std::remove("people.px"), 0);
  const ToolRun found = runTool({"check", "people"});
  EXPECT_EQ(found.exitCode, 2);
  EXPECT_EQ(found.out,
            "Table: people\n"
            "storage integrity: ok\n"
            "primary index stamp: missing or out of date\n"
            "indexes: not checked while the primary index stamp is damaged\n");
  EXPECT_EQ(found.err,
            "zamtab: people: problems found; `zamtab check --repair` rebuilds what is damaged\n");
  const ToolRun dump = runTool({"dump", "people"});
  EXPECT_NE(dump.exitCode, 0);
  EXPECT_EQ(dump.err, "zamtab: people: Primary index is out of date\n");

  const ToolRun repaired = runTool({"check", "people", "--repair"});
  EXPECT_EQ(repaired.exitCode, 0) << repaired.err;
  EXPECT_NE(repaired.out.find("Repairing:\nrebuilt the primary key and its stamp\n\nAfter the "
                              "repair:\n" +
                              std::string(kSoundReport)),
            std::string::npos)
      << repaired.out;
  EXPECT_EQ(runTool({"dump", "people", "--format", "csv"}).out, csvRecords(1, 4));
}

TEST_F(CheckTest, RepairWaitsForTheTableToBeClosedElsewhere) {
  TestSession session;
  uint16_t handle = 0;
  ASSERT_EQ(te_table_open("people", &handle, 0, 0), 0);
  ASSERT_EQ(std::remove("people.px"), 0);
  const ToolRun run = runTool({"check", "people", "--repair"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err,
            "zamtab: people: rebuilding the primary key: Unable to perform operation on open "
            "table\n");
  te_table_close(handle);
}

}  // namespace
}  // namespace zamtab::testing
