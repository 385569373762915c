// check_while_writing_test.cc: the integrity check of a sound table that
// another process keeps adding records to, through the engine's
// te_examine_check and through `zamtab check`: it never reports damage.
// A check may find the table in use (every walk overlapped a commit), but
// a walk that saw the table change is never taken as evidence.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "tool_test_support.h"

namespace zamtab::testing {
namespace {

// A process that adds (and deletes) records of a table in a loop from the
// moment it is made until it is told to stop; made once it has added its
// first record.
class Adder {
 public:
  explicit Adder(const std::string &table) {
    int ready[2], stop[2];
    if (pipe(ready) != 0 || pipe(stop) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(stop[1]);
      fcntl(stop[0], F_SETFL, O_NONBLOCK);
      _exit(addUntilStopped(table, ready[1], stop[0]));
    }
    close(ready[1]);
    close(stop[0]);
    stop_ = stop[1];
    char answer = 'n';
    if (read(ready[0], &answer, 1) != 1) answer = 'n';
    close(ready[0]);
    started_ = answer == 'y';
  }
  ~Adder() { stop(); }
  Adder(const Adder &) = delete;
  Adder &operator=(const Adder &) = delete;
  bool started() const { return started_; }

  // Tells the adder to stop and waits for it; an adder whose adds failed
  // is a failure.
  void stop() {
    if (pid_ <= 0) return;
    close(stop_);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the adder failed: wait status " << status;
  }

 private:
  // Until the stop pipe closes, adds records W000..W299 in turn, taking
  // away the earlier record of the name first once there is one, so that
  // the table keeps changing without growing past a few hundred records;
  // 0 when every add and delete went through.
  static int addUntilStopped(const std::string &table, int ready, int stop) {
    constexpr int kWindow = 300;
    if (te_session_start("ADDER", TE_SHARE_SHARED) != TE_OK) return 2;
    uint16_t handle = 0, buffer = 0;
    if (te_table_open(table.c_str(), &handle, 0, 0) != TE_OK) return 3;
    if (te_buffer_open(handle, &buffer) != TE_OK) return 4;
    char stopByte = 0;
    for (int number = 0; read(stop, &stopByte, 1) < 0 && errno == EAGAIN; ++number) {
      char name[16];
      std::snprintf(name, sizeof name, "W%03d", number % kWindow);
      if (te_buffer_empty(buffer) != TE_OK || te_put_alpha(buffer, 1, name) != TE_OK) return 5;
      if (number >= kWindow && (te_search_key(handle, buffer, 1, TE_SEARCH_FIRST) != TE_OK ||
                                te_record_delete(handle) != TE_OK))
        return 6;
      if (te_record_add(handle, buffer) != TE_OK) return 7;
      if (number == 0 && write(ready, "y", 1) != 1) return 8;
    }
    te_table_close(handle);
    te_session_end();
    return 0;
  }

  pid_t pid_ = -1;
  int stop_ = -1;
  bool started_ = false;
};

class CheckWhileWritingTest : public ::testing::Test {
 protected:
  void SetUp() override { makeSampleTable("people"); }
  zt::testing::TempDir dir_;
};

constexpr int kChecks = 6;

TEST_F(CheckWhileWritingTest, TheEngineCheckNeverFindsDamage) {
  Adder adder("people");
  ASSERT_TRUE(adder.started());
  TestSession session;
  for (int round = 0; round < kChecks; ++round) {
    TeCheckReport *report = nullptr;
    ASSERT_EQ(te_examine_check("people", 10, 5, &report), TE_OK);
    EXPECT_EQ(report->storageProblemCount, 0);
    EXPECT_TRUE(report->openResult == TE_OK || report->openResult == TE_ERR_TABLE_BUSY)
        << report->openResult;
    for (int32_t i = 0; i < report->indexCount; ++i) {
      const TeIndexCheck &index = report->indexes[i];
      EXPECT_EQ(index.problemCount, 0)
          << "round " << round << ", index " << index.number << ": " << index.problems[0];
    }
    te_examine_free(report);
  }
  adder.stop();
  TeCheckReport *report = nullptr;
  ASSERT_EQ(te_examine_check("people", 10, 5, &report), TE_OK);
  EXPECT_EQ(report->openResult, TE_OK);
  EXPECT_EQ(report->indexCount, 3);
  for (int32_t i = 0; i < report->indexCount; ++i) EXPECT_EQ(report->indexes[i].problemCount, 0);
  te_examine_free(report);
}

TEST_F(CheckWhileWritingTest, ZamtabCheckNeverAdvisesARepair) {
  Adder adder("people");
  ASSERT_TRUE(adder.started());
  for (int round = 0; round < kChecks; ++round) {
    const ToolRun run = runTool({"check", "people"});
    EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 3)
        << "round " << round << ": exit " << run.exitCode << "\n"
        << run.out << run.err;
    EXPECT_EQ(run.out.find("problem"), std::string::npos) << run.out;
    EXPECT_EQ(run.err.find("--repair"), std::string::npos) << run.err;
  }
  adder.stop();
  const ToolRun run = runTool({"check", "people"});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
}

}  // namespace
}  // namespace zamtab::testing
