// locks_test.cc: `zamtab locks` run as a user runs it while a second
// process holds a table lock and a record lock: both are listed with the
// holder's client name, the time and "yes" for alive; once that process is
// killed they are no longer listed (--all still shows them, not alive).
#include <gtest/gtest.h>

#include <regex>

#include "tool_test_support.h"

namespace zamtab::testing {
namespace {

// A child process that starts a session as "HOLDER", opens the table,
// takes a guard lock (type 3) and locks the first record (Ada), then waits
// to be killed.
class LockHolder : public ChildHolder {
 public:
  explicit LockHolder(const std::string &table) : ChildHolder([&] { return holdLocks(table); }) {}

 private:
  static bool holdLocks(const std::string &table) {
    uint16_t handle = 0, lock = 0;
    return te_session_start("HOLDER", TE_SHARE_SHARED) == 0 &&
           te_table_open(table.c_str(), &handle, 0, 0) == 0 &&
           te_table_lock(handle, TE_LOCK_GUARD) == 0 && te_goto_first(handle) == 0 &&
           te_record_lock(handle, &lock) == 0;
  }
};

bool hasLineWith(const std::vector<std::string> &lines, const std::string &a,
                 const std::string &b) {
  for (const std::string &line : lines)
    if (line.find(a) != std::string::npos && line.find(b) != std::string::npos) return true;
  return false;
}

class LocksTest : public ::testing::Test {
 protected:
  void SetUp() override { makeSampleTable("people"); }
  zt::testing::TempDir dir_;
};

TEST_F(LocksTest, NothingHeldOnAnIdleTable) {
  const ToolRun run = runTool({"locks", "people"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out,
            "Table: people\n\n"
            "Sessions with the table open:\nnone\n\n"
            "Table locks:\nnone\n\n"
            "Record locks:\nnone\n");
}

TEST_F(LocksTest, ShowsTheLocksOfASecondProcessUntilItIsKilled) {
  SKIP_ON_SERVER(
      "a killed session's entries left in the registry of NAME.lck (the server keeps none)");
  LockHolder holder("people");
  ASSERT_TRUE(holder.ready());
  const ToolRun held = runTool({"locks", "people"});
  ASSERT_EQ(held.exitCode, 0) << held.err;
  const std::string time = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)";
  EXPECT_TRUE(std::regex_search(
      held.out,
      std::regex("Table locks:\nType +Count +Client +Since +Alive\n[- ]+\n3 \\(guard\\) +1 "
                 " +HOLDER +" +
                 time + " +yes\n")))
      << held.out;
  EXPECT_TRUE(std::regex_search(
      held.out,
      std::regex("Record locks:\nRecord +Client +Since +Alive\n[- ]+\nName=Ada +HOLDER +" + time +
                 " +yes\n")))
      << held.out;
  EXPECT_TRUE(
      hasLineWith(sectionLines(held.out, "Sessions with the table open:"), "HOLDER", "shared"))
      << held.out;

  holder.kill();
  const ToolRun after = runTool({"locks", "people"});
  ASSERT_EQ(after.exitCode, 0) << after.err;
  EXPECT_EQ(after.out.find("HOLDER"), std::string::npos) << after.out;
  const ToolRun all = runTool({"locks", "people", "--all"});
  EXPECT_TRUE(hasLineWith(sectionLines(all.out, "Table locks:"), "HOLDER", "no")) << all.out;
  EXPECT_TRUE(hasLineWith(sectionLines(all.out, "Record locks:"), "HOLDER", "no")) << all.out;
}

}  // namespace
}  // namespace zamtab::testing
