// killed_import_test.cc: `zamtab import` killed while it runs, at moments
// spread over its batches (while rows go in, and while a commit places
// them in the counted index): the table is sound afterwards, holds exactly
// the rows of the batches that committed (the file's first rows, a whole
// number of first batches), and every record number leads to its record.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <set>
#include <thread>

#include "tool_test_support.h"

namespace zamtab::testing {
namespace {

constexpr int kRows = 40000;
// The rows of the import's first batch; each batch after it holds a whole
// number of them.
constexpr long kRowsPerBatch = 5000;

// The key of the file's row `i`: every key once, not in key order.
int keyOfRow(int i) {
  return i * 7919 % kRows;
}

// `zamtab import TABLE rows.csv` running in a process of its own.
class RunningImport {
 public:
  explicit RunningImport(const std::string &table) {
    pid_ = startQuietTool({"import", table, "rows.csv", "--progress", "never"});
  }
  ~RunningImport() { kill(); }
  RunningImport(const RunningImport &) = delete;
  RunningImport &operator=(const RunningImport &) = delete;
  // Kills it; true when it was still running.
  bool kill() {
    if (pid_ <= 0) return false;
    const bool running = waitpid(pid_, nullptr, WNOHANG) == 0;
    ::kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return running;
  }

 private:
  pid_t pid_ = -1;
};

class KilledImportTest : public ::testing::Test {
 protected:
  // The CSV of every row.
  void SetUp() override {
    std::string rows = "Id,Name\r\n";
    for (int i = 0; i < kRows; ++i)
      rows += std::to_string(keyOfRow(i)) + ",row " + std::to_string(keyOfRow(i)) + "\r\n";
    writeFile("rows.csv", rows);
    writeFile("header.csv", "Id,Name\r\n");
  }
  // Makes the empty table `table` keyed on Id.
  static void createTable(const std::string &table) {
    const ToolRun run =
        runTool({"import", table, "header.csv", "--create", "Id:N,Name:A20", "--key", "1"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
  }
  // The keys table `table` holds, by a read that takes no engine locks
  // (the field's name quoted, as a server's SQL needs for mixed case).
  static std::vector<int> committedKeys(const std::string &table) {
    const ToolRun run = runTool({"sql", table, "SELECT \"Id\" FROM records", "--format", "csv"});
    std::vector<int> keys;
    size_t at = run.out.find('\n');
    while (at != std::string::npos && at + 1 < run.out.size()) {
      const size_t end = run.out.find('\n', at + 1);
      keys.push_back(std::stoi(run.out.substr(at + 1, end - at - 1)));
      at = end;
    }
    return keys;
  }
  zt::testing::TempDir dir_;
};

TEST_F(KilledImportTest, AKilledImportLeavesWholeBatchesAndASoundIndex) {
  // Kill delays after the first batch is seen committed: early in the
  // next batch, in its middle, near its commit and later ones.
  for (int delayMs : {0, 7, 23, 61, 150}) {
    SCOPED_TRACE("killed " + std::to_string(delayMs) + " ms after the first commit");
    const std::string table = "big" + std::to_string(delayMs);
    ASSERT_NO_FATAL_FAILURE(createTable(table));
    {
      RunningImport import(table);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
      while (committedKeys(table).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
      import.kill();
    }
    const ToolRun check = runTool({"check", table});
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    const std::vector<int> keys = committedKeys(table);
    ASSERT_FALSE(keys.empty());
    const long rows = static_cast<long>(keys.size());
    EXPECT_TRUE(rows % kRowsPerBatch == 0 || rows == kRows) << rows << " rows";
    std::set<int> expected;
    for (int i = 0; i < rows; ++i) expected.insert(keyOfRow(i));
    EXPECT_EQ(std::set<int>(keys.begin(), keys.end()), expected);
  }
}

}  // namespace
}  // namespace zamtab::testing
