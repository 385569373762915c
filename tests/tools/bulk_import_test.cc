// bulk_import_test.cc: `zamtab import` of many rows, which writes them in
// batches under a full table lock: every row goes in; a bad row after
// several batches stops the import naming its line and field and keeps
// exactly the rows before it; a table another process has locked is
// refused naming the holder; an import killed in the middle leaves the
// rows it committed and nothing of the rest. And the engine's write
// batches themselves (te_batch_begin, te_batch_end).
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <chrono>
#include <thread>

#include "tool_test_support.h"

namespace zamtab::testing {
namespace {

const char kBulkFields[] = "Id:N,Name:A20,Notes:M10";
const char kBulkHeader[] = "Id,Name,Notes\r\n";

std::string bulkRow(int id) {
  return std::to_string(id) + ",row " + std::to_string(id) + ",note " + std::to_string(id) + "\r\n";
}

// Rows first..last, as `dump --format csv` gives them back.
std::string bulkRows(int first, int last) {
  std::string rows;
  for (int id = first; id <= last; ++id) rows += bulkRow(id);
  return rows;
}

class BulkImportTest : public ::testing::Test {
 protected:
  // Makes the empty table "bulk" keyed on Id.
  void createBulk() {
    writeFile("header.csv", kBulkHeader);
    const ToolRun run =
        runTool({"import", "bulk", "header.csv", "--create", kBulkFields, "--key", "1"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
  }
  std::string dumpCsv() { return runTool({"dump", "bulk", "--format", "csv"}).out; }
  // The record count as a read that takes no engine locks sees it.
  long committedCount() {
    const ToolRun run = runTool({"sql", "bulk", "SELECT count(*) FROM records", "--format", "csv"});
    const size_t line = run.out.find('\n');
    return line == std::string::npos ? -1 : std::stol(run.out.substr(line + 1));
  }
  zt::testing::TempDir dir_;
};

TEST_F(BulkImportTest, ManyRowsGoInAllAndDumpBack) {
  createBulk();
  writeFile("bulk.csv", kBulkHeader + bulkRows(1, 5003));
  const ToolRun run = runTool({"import", "bulk", "bulk.csv"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "Imported 5003 rows into bulk.\n");
  EXPECT_EQ(dumpCsv(), kBulkHeader + bulkRows(1, 5003));
  EXPECT_EQ(runTool({"check", "bulk"}).exitCode, 0);
}

TEST_F(BulkImportTest, ABadRowAfterManyStopsAtItKeepingExactlyTheRowsBefore) {
  struct Case {
    int goodRows;         // rows 1..goodRows come before the bad one
    std::string badRow;   // then this row, then more good ones
    std::string message;  // after "zamtab: bulk.csv: line N"
  };
  const Case cases[] = {
      {4500, "4501,a name much too long for it,\r\n",
       ", field Name: is too long: 27 bytes, the field holds 20"},
      {2000, "2001,\"unclosed,\r\n", ": a quoted field is never closed"},
      {3999, "17,again,\r\n", ": Key violation"},  // a key of the same import
  };
  for (const Case &c : cases) {
    zt::testing::TempDir caseDir;
    createBulk();
    writeFile("bulk.csv",
              kBulkHeader + bulkRows(1, c.goodRows) + c.badRow + bulkRows(c.goodRows + 10, 7000));
    const ToolRun run = runTool({"import", "bulk", "bulk.csv"});
    EXPECT_EQ(run.exitCode, 1) << c.message;
    EXPECT_EQ(run.err, "zamtab: bulk.csv: line " + std::to_string(c.goodRows + 2) + c.message +
                           "; " + std::to_string(c.goodRows) + " rows imported before it\n");
    EXPECT_EQ(dumpCsv(), kBulkHeader + bulkRows(1, c.goodRows)) << c.message;
    EXPECT_EQ(runTool({"check", "bulk"}).exitCode, 0) << c.message;
    // On a server a folder is no part of a table's name: the next case's
    // folder would hold this same table.
    EXPECT_EQ(runTool({"delete", "bulk"}).exitCode, 0) << c.message;
  }
}

TEST_F(BulkImportTest, ATableAnotherProcessHasLockedIsRefusedNamingTheHolder) {
  createBulk();
  writeFile("first.csv", kBulkHeader + bulkRows(1, 3));
  ASSERT_EQ(runTool({"import", "bulk", "first.csv"}).exitCode, 0);
  ChildHolder holder([] {
    uint16_t handle = 0;
    return te_session_start("HOLDER", TE_SHARE_SHARED) == 0 &&
           te_table_open("bulk", &handle, 0, 0) == 0 && te_table_lock(handle, TE_LOCK_WRITE) == 0;
  });
  ASSERT_TRUE(holder.ready());
  writeFile("more.csv", kBulkHeader + bulkRows(4, 6));
  const ToolRun run = runTool({"import", "bulk", "more.csv"});
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_EQ(run.err, "zamtab: bulk: Table is locked by HOLDER\n");
  EXPECT_EQ(run.out, "");
  holder.kill();
  EXPECT_EQ(dumpCsv(), kBulkHeader + bulkRows(1, 3));
}

// `zamtab import bulk FIFO` in a process of its own, fed through the FIFO.
class FedImport {
 public:
  explicit FedImport(const std::string &fifo) {
    if (mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
    pid_ = startQuietTool({"import", "bulk", fifo, "--progress", "never"});
    fd_ = open(fifo.c_str(), O_WRONLY);
  }
  ~FedImport() {
    kill();
    if (fd_ >= 0) close(fd_);
  }
  void feed(const std::string &bytes) {
    ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // True once the importer has taken everything fed and waits in a read
  // for more.
  bool waitsForInput() const {
    int unread = -1;
    if (ioctl(fd_, FIONREAD, &unread) != 0 || unread != 0) return false;
    const std::string call = zt::testing::readFile("/proc/" + std::to_string(pid_) + "/syscall");
    return call.rfind(std::to_string(SYS_read) + " ", 0) == 0;
  }
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
};

// Polls `done` until it holds or a minute has passed.
bool eventually(const std::function<bool()> &done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST_F(BulkImportTest, AnImportKilledInTheMiddleLeavesWhatItCommittedAndNothingElse) {
  createBulk();
  FedImport import("rows.fifo");
  import.feed(kBulkHeader + bulkRows(1, 3000));
  // Input that stops coming makes the import commit what it has.
  ASSERT_TRUE(eventually([&] { return committedCount() == 3000; }));
  // More rows and half a row: the import takes the rows into a new batch
  // and waits for the rest of the row.
  import.feed(bulkRows(3001, 4500) + "4501,half");
  ASSERT_TRUE(eventually([&] { return import.waitsForInput(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(import.waitsForInput());
  import.kill();
  EXPECT_EQ(dumpCsv(), kBulkHeader + bulkRows(1, 3000));
  const ToolRun check = runTool({"check", "bulk"});
  EXPECT_EQ(check.exitCode, 0) << check.out;
}

// The engine's write batches, through its interface: a table "bulk" with
// rows added by `add` in batches.
class WriteBatchTest : public BulkImportTest {
 protected:
  static void add(uint16_t table, uint16_t buffer, int id, int16_t expected = 0) {
    must(te_buffer_empty(buffer), "empty");
    must(te_put_number(buffer, 1, id), "put id");
    EXPECT_EQ(te_record_add(table, buffer), expected) << id;
  }
};

TEST_F(WriteBatchTest, CommitsAllOrNothingAndEachWriteAlone) {
  createBulk();
  {
    TestSession session;
    uint16_t table = 0, buffer = 0;
    must(te_table_open("bulk", &table, 0, 0), "open");
    must(te_buffer_open(table, &buffer), "buffer");
    EXPECT_EQ(te_batch_begin(table), TE_ERR_INVALID_ARGUMENT);   // no full lock
    EXPECT_EQ(te_batch_end(table, 1), TE_ERR_INVALID_ARGUMENT);  // no batch open
    must(te_table_lock(table, TE_LOCK_FULL), "full lock");
    must(te_batch_begin(table), "batch");
    EXPECT_EQ(te_batch_begin(table), TE_ERR_INVALID_ARGUMENT);  // one at a time
    add(table, buffer, 1);
    add(table, buffer, 2);
    add(table, buffer, 1, TE_ERR_KEY_VIOLATION);  // refused alone
    EXPECT_EQ(te_batch_end(table, 2), TE_ERR_INVALID_ARGUMENT);
    int32_t count = 0;
    must(te_record_count(table, &count), "count");
    EXPECT_EQ(count, 2);  // the batch's own writes are seen inside it
    must(te_batch_end(table, 1), "commit");
    must(te_batch_begin(table), "batch");
    add(table, buffer, 3);
    must(te_batch_end(table, 0), "roll back");
    must(te_batch_begin(table), "batch");
    add(table, buffer, 4);
    must(te_table_unlock(table, TE_LOCK_FULL), "unlock");  // rolls the batch back
    EXPECT_EQ(te_batch_end(table, 1), TE_ERR_INVALID_ARGUMENT);
    must(te_table_lock(table, TE_LOCK_FULL), "full lock");
    must(te_batch_begin(table), "batch");
    add(table, buffer, 5);
    te_table_close(table);  // rolls the batch back
  }
  EXPECT_EQ(dumpCsv(), std::string(kBulkHeader) + "1,,\r\n2,,\r\n");
}

TEST_F(WriteBatchTest, AProcessKilledInsideABatchLeavesNothingOfIt) {
  createBulk();
  ChildHolder writer([] {
    uint16_t table = 0, buffer = 0;
    if (te_session_start("WRITER", TE_SHARE_SHARED) != 0 ||
        te_table_open("bulk", &table, 0, 0) != 0 || te_buffer_open(table, &buffer) != 0 ||
        te_table_lock(table, TE_LOCK_FULL) != 0)
      return false;
    for (int batch = 0; batch < 2; ++batch) {
      if (te_batch_begin(table) != 0) return false;
      for (int id = batch * 100 + 1; id <= batch * 100 + 100; ++id)
        if (te_put_number(buffer, 1, id) != 0 || te_record_add(table, buffer) != 0) return false;
      if (batch == 0 && te_batch_end(table, 1) != 0) return false;
    }
    return true;  // the second batch stays open
  });
  ASSERT_TRUE(writer.ready());
  writer.kill();
  std::string rows;
  for (int id = 1; id <= 100; ++id) rows += std::to_string(id) + ",,\r\n";
  EXPECT_EQ(dumpCsv(), kBulkHeader + rows);
  EXPECT_EQ(runTool({"check", "bulk"}).exitCode, 0);
}

}  // namespace
}  // namespace zamtab::testing
