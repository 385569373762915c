// liveness_test.cc: nobody who can merely read a table's files can keep a
// dead session's locks alive. A session counts as alive while it holds a
// write lock on its byte of NAME.lck; a reader of that file may place a
// read lock on the byte of a session that died, and that must not make the
// dead session's record lock stand in anyone's way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "../tables/table_samples.h"
#include "child_process.h"
#include "library_fixture.h"
#include "record_image.h"
#include "stress_support.h"
#include "test_server.h"
#include "zamtable.h"

namespace zt::testing {
namespace {

constexpr char kLocked = 'L';

// The session token of the one session that has the table open, as
// anyone who can read the table file at `dbPath` finds it; 0 when none.
int64_t openSessionToken(const std::string &dbPath) {
  std::vector<std::string> rows = readOnlyQuery(dbPath, "SELECT token FROM te_sessions");
  return rows.size() == 1 ? std::strtoll(rows[0].c_str(), nullptr, 10) : 0;
}

// A file opened for reading only, closed with the object.
struct ReadOnlyFile {
  explicit ReadOnlyFile(const char *path) : fd(::open(path, O_RDONLY | O_CLOEXEC)) {}
  ~ReadOnlyFile() {
    if (fd >= 0) ::close(fd);
  }
  ReadOnlyFile(const ReadOnlyFile &) = delete;
  ReadOnlyFile &operator=(const ReadOnlyFile &) = delete;
  int fd;
};

// A holder process: locks the first record of LIVE, reports, and waits to
// be killed.
int holdFirstRecord(DbDefinition *definition, int reportFd) {
  DbTable table = closedTable("LIVE", 2);
  Image record(recordLayout(definition->fieldTypes, definition->fieldCount));
  if (startMultiUser("HOLDER") || PDXOPEN(&table, definition, 0) ||
      PDXREAD(&table, PDX_FIRST, record.data(), PDX_READ_LOCK, 0))
    return 1;
  sendReport(reportFd, kLocked, 0);
  for (;;) ::pause();
}

class LivenessTest : public LibraryTest {
 protected:
  void SetUp() override {
    ASSERT_STREQ(startMultiUser("CREATOR"), nullptr);
    DbTable table = closedTable("LIVE", 1);
    ASSERT_STREQ(PDXOPEN(&table, &orders_.definition, 0), nullptr);
    Image record = image();
    record.setNumber(1, 1);
    ASSERT_STREQ(PDXWRITE(&table, PDX_NEW_RECORD, record.data()), nullptr);
    ASSERT_STREQ(PDXCLOSE(&table), nullptr);
    ASSERT_STREQ(PDXSTOP(), nullptr);
  }
  Image image() const {
    return Image(recordLayout(orders_.definition.fieldTypes, orders_.definition.fieldCount));
  }
  OrdersDefinition orders_;
};

TEST_F(LivenessTest, AReadLockOnADeadSessionsByteKeepsNoLockAlive) {
  SKIP_ON_SERVER("the session bytes of NAME.lck");
  ChildProcess holder([this](int fd) { return holdFirstRecord(&orders_.definition, fd); });
  std::string bytes;
  ASSERT_TRUE(holder.awaitReports(bytes, 1, 30000)) << "the holder did not lock the record";
  const int64_t token = openSessionToken("LIVE.db");
  ASSERT_NE(token, 0);

  // A reader of NAME.lck takes a read lock on the holder's byte the moment
  // the holder dies. Without write access it could not take a write lock,
  // the kind a living session holds.
  ReadOnlyFile reader("LIVE.lck");
  ASSERT_GE(reader.fd, 0);
  holder.kill();
  struct flock byte {};
  byte.l_whence = SEEK_SET;
  byte.l_start = static_cast<off_t>(token);
  byte.l_len = 1;
  byte.l_type = F_WRLCK;
  EXPECT_NE(::fcntl(reader.fd, F_OFD_SETLK, &byte), 0);
  byte.l_type = F_RDLCK;
  ASSERT_EQ(::fcntl(reader.fd, F_OFD_SETLK, &byte), 0);

  ASSERT_STREQ(startMultiUser("OTHER"), nullptr);
  DbTable table = closedTable("LIVE", 2);
  ASSERT_STREQ(PDXOPEN(&table, &orders_.definition, 0), nullptr);
  Image record = image();
  EXPECT_STREQ(PDXREAD(&table, PDX_FIRST, record.data(), PDX_READ_LOCK, 0), nullptr);
  EXPECT_STREQ(PDXRECUNLOCK(&table), nullptr);
  EXPECT_STREQ(PDXLOCK(&table, 1), nullptr);
  EXPECT_STREQ(PDXCLOSE(&table), nullptr);
  EXPECT_STREQ(PDXSTOP(), nullptr);
}

}  // namespace
}  // namespace zt::testing
