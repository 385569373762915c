// log_write_vfs_test.cc: the engine's file layer, which gathers a commit's
// writes to the write-ahead log: a connection through SQLite's own layer
// sees every commit as soon as it returns, whatever its size (a row, a
// transaction larger than what is gathered at once, one whose pages spill
// from the cache and are written again before the commit); a transaction
// that never commits, in a process killed in the middle of it, leaves
// nothing; and the file is sound after each.
#include "log_write_vfs.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "library_fixture.h"
#include "sqlite_util.h"

namespace storage_test {
namespace {

// A connection of SQLite's own file layer to `path`, for the checks.
class PlainReader {
 public:
  explicit PlainReader(const std::string &path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
      throw std::runtime_error("open");
  }
  ~PlainReader() { sqlite3_close_v2(db_); }
  PlainReader(const PlainReader &) = delete;
  PlainReader &operator=(const PlainReader &) = delete;
  // The first column of the first row of `sql`, as text ("" for none).
  std::string first(const char *sql) {
    sqlite3_stmt *statement = nullptr;
    std::string text;
    if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
      if (const unsigned char *value = sqlite3_column_text(statement, 0))
        text = reinterpret_cast<const char *>(value);
    sqlite3_finalize(statement);
    return text;
  }

 private:
  sqlite3 *db_ = nullptr;
};

class LogWriteVfsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(te::logWriteVfsName(), nullptr);
    path_ = dir_.file("log.db");
    db_ = te::SqliteDatabase::open(path_, true, 2000);
    db_->execute("PRAGMA page_size = 1024");
    db_->firstText("PRAGMA journal_mode = WAL");
    db_->execute("PRAGMA synchronous = NORMAL");
    db_->execute("CREATE TABLE rows(k INTEGER PRIMARY KEY, v BLOB)");
    reader_ = std::make_unique<PlainReader>(path_);
  }
  // The rows' count and total bytes as the plain reader sees them.
  std::string seen() {
    return reader_->first("SELECT count(*) || ' ' || total(length(v)) FROM rows");
  }
  static std::string expected(long rows, long bytes) {
    return std::to_string(rows) + " " + std::to_string(bytes) + ".0";
  }

  zt::testing::TempDir dir_;
  std::string path_;
  std::unique_ptr<te::TableDatabase> db_;
  std::unique_ptr<PlainReader> reader_;
};

TEST_F(LogWriteVfsTest, EveryCommitIsSeenThroughSQLitesOwnLayerAsSoonAsItReturns) {
  struct Commit {
    const char *what;
    int rows;        // rows inserted
    int bytes;       // bytes of each
    int cachePages;  // the writer's page cache (small ones spill before the commit)
    bool rewrite;    // the rows are written a second time in the same transaction
  };
  const Commit commits[] = {
      {"one small row", 1, 40, 2000, false},
      {"a row over many pages", 1, 300 * 1024, 2000, false},
      {"more than is gathered at once", 400, 2000, 2000, false},
      {"pages spilled before the commit", 600, 900, 10, false},
      {"spilled pages written again", 300, 900, 10, true},
      {"one small row after them", 1, 40, 2000, false},
  };
  long rows = 0, bytes = 0, key = 0;
  for (int round = 0; round < 3; ++round)
    for (const Commit &commit : commits) {
      SCOPED_TRACE(std::string(commit.what) + ", round " + std::to_string(round));
      db_->execute(("PRAGMA cache_size = " + std::to_string(commit.cachePages)).c_str());
      db_->execute("BEGIN IMMEDIATE");
      for (int pass = 0; pass < (commit.rewrite ? 2 : 1); ++pass)
        for (int i = 0; i < commit.rows; ++i)
          te::Query(*db_, "INSERT OR REPLACE INTO rows(k, v) VALUES(?, zeroblob(?))")
              .bindInteger(1, key + i)
              .bindInteger(2, commit.bytes + pass)
              .run();
      db_->execute("COMMIT");
      key += commit.rows;
      rows += commit.rows;
      bytes += static_cast<long>(commit.rows) * (commit.bytes + (commit.rewrite ? 1 : 0));
      ASSERT_EQ(seen(), expected(rows, bytes));
    }
  EXPECT_EQ(reader_->first("PRAGMA integrity_check"), "ok");
}

TEST_F(LogWriteVfsTest, AProcessKilledInTheMiddleOfATransactionLeavesOnlyWhatItCommitted) {
  // Each child commits one row, then writes rows that spill from its cache
  // without committing them, and waits to be killed. No connection is open
  // across the fork (SQLite's locks would not be the child's).
  for (int round = 0; round < 4; ++round) {
    db_.reset();
    reader_.reset();
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ready[0]);
      auto db = te::SqliteDatabase::open(path_, false, 2000);
      db->execute("PRAGMA cache_size = 10");
      db->execute(
          ("INSERT INTO rows(k, v) VALUES(" + std::to_string(round) + ", zeroblob(10))").c_str());
      db->execute("BEGIN IMMEDIATE");
      db->execute(
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) "
          "INSERT INTO rows(v) SELECT zeroblob(900) FROM n");
      const char byte = 1;
      if (write(ready[1], &byte, 1) != 1) _exit(1);
      pause();
      _exit(0);
    }
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    reader_ = std::make_unique<PlainReader>(path_);
    EXPECT_EQ(seen(), expected(round + 1, 10L * (round + 1)));
    EXPECT_EQ(reader_->first("PRAGMA integrity_check"), "ok");
  }
}

}  // namespace
}  // namespace storage_test
