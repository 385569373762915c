// single_save_sync_test.cc: te_save reports a write-ahead log it could not
// make durable. The engine syncs the log with the system's fsync; this test
// program defines fsync itself, so that every call of the engine's (and
// SQLite's) reaches the definition below, which passes each call on to the
// system unless the test has armed it to fail the syncs of a "-wal" file.
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>

#include "single_fixture.h"

namespace {

std::atomic<bool> failLogSyncs{false};
std::atomic<int> logSyncs{0};

// True when descriptor `fd` is open on a write-ahead log ("NAME.db-wal").
bool isLogFile(int fd) {
  std::error_code error;
  std::string path =
      std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error).string();
  return !error && path.size() > 4 && path.compare(path.size() - 4, 4, "-wal") == 0;
}

}  // namespace

// The process's fsync: the system's, except for the syncs of a write-ahead
// log while failLogSyncs is set, which fail with EIO.
extern "C" int fsync(int fd) {
  if (isLogFile(fd)) {
    ++logSyncs;
    if (failLogSyncs) {
      errno = EIO;
      return -1;
    }
  }
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace engine_test {
namespace {

class single_save_sync : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_EQ(createTable("t", kNameAge), 0);
    table_ = openTable("t");
    buffer_ = openBuffer(table_);
    ASSERT_EQ(addRow(table_, buffer_, "a", 1), 0);
    ASSERT_TRUE(fileExists("t.db-wal"));
  }
  void TearDown() override {
    failLogSyncs = false;
    EngineTest::TearDown();
  }
  uint16_t table_ = 0, buffer_ = 0;
};

TEST_F(single_save_sync, FailedSyncOfTheLogIsReported) {
  logSyncs = 0;
  failLogSyncs = true;
  EXPECT_EQ(te_save(), 126) << "a save whose log was not made durable reported success";
  failLogSyncs = false;
  EXPECT_GT(logSyncs, 0) << "the save never synced the log";

  EXPECT_EQ(te_save(), 0) << "once syncs work again";
  EXPECT_EQ(allTexts(table_, buffer_), std::vector<std::string>{"a"});
}

}  // namespace
}  // namespace engine_test
