// liveness_test.cc: nobody who can merely read a table's files can keep a
// dead session's locks alive. A session counts as alive while it holds a
// write lock on its byte of NAME.lck; a reader of that file may place a
// read lock on the byte of a session that died, and that must not make the
// dead session's record lock stand in anyone's way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "../tables/table_samples.h"
#include "child_process.h"
#include "library_fixture.h"
#include "record_image.h"
#include "stress_support.h"
#include "zamtable.h"

namespace zt::testing {
namespace {

constexpr char kLocked = 'L';

// The session token behind the one record lock in the table file at
// `dbPath`, as anyone who can read the file finds it; 0 when none.
int64_t recordLockToken(const std::string &dbPath) {
  sqlite3 *db = nullptr;
  int64_t token = 0;
  if (openReadOnly(dbPath, db)) {
    sqlite3_stmt *query = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT token FROM te_record_locks", -1, &query, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(query) == SQLITE_ROW)
      token = sqlite3_column_int64(query, 0);
    sqlite3_finalize(query);
  }
  sqlite3_close_v2(db);
  return token;
}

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
  ChildProcess holder([this](int fd) { return holdFirstRecord(&orders_.definition, fd); });
  std::string bytes;
  ASSERT_TRUE(holder.awaitReports(bytes, 1, 30000)) << "the holder did not lock the record";
  const int64_t token = recordLockToken("LIVE.db");
  ASSERT_NE(token, 0);

  // A reader of NAME.lck waits for the holder's byte to fall free and takes
  // a read lock on it the moment the holder dies.
  int reader = ::open("LIVE.lck", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  holder.kill();
  struct flock byte {};
  byte.l_type = F_RDLCK;
  byte.l_whence = SEEK_SET;
  byte.l_start = static_cast<off_t>(token);
  byte.l_len = 1;
  ASSERT_EQ(::fcntl(reader, F_OFD_SETLK, &byte), 0);

  ASSERT_STREQ(startMultiUser("OTHER"), nullptr);
  DbTable table = closedTable("LIVE", 2);
  ASSERT_STREQ(PDXOPEN(&table, &orders_.definition, 0), nullptr);
  Image record = image();
  EXPECT_STREQ(PDXREAD(&table, PDX_FIRST, record.data(), PDX_READ_LOCK, 0), nullptr);
  EXPECT_STREQ(PDXRECUNLOCK(&table), nullptr);
  EXPECT_STREQ(PDXLOCK(&table, 1), nullptr);
  EXPECT_STREQ(PDXCLOSE(&table), nullptr);
  EXPECT_STREQ(PDXSTOP(), nullptr);
  ::close(reader);
}

}  // namespace
}  // namespace zt::testing
