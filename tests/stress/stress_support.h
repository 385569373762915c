// stress_support.h: what the stress tests share: a multi-user session on
// the real engine, a read-only query of a table file and the proof that
// no lock is left on a table. Seeds: test_seed.h.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "zamtable.h"

namespace zt::testing {

// Starts a multi-user session under `clientName` as the typical request
// has it: guard locks, table locking and a refresh before every read; no
// trace. saveAfterWrite as given. Null or the failure text.
inline const char *startMultiUser(const char *clientName, int16_t saveAfterWrite = 0) {
  return PDXSTART(clientName, 1, saveAfterWrite, nullptr, 0, 1, 0, 0, 0);
}

// The first column of every row that `sql` gives on the database file at
// `path`, opened read only with SQLite itself, as texts. A relative path
// is given as "./path", so that a name such as "file:x" is never taken for
// a URI. A failure ends the list with "error: " and SQLite's reason.
inline std::vector<std::string> readOnlyQuery(const std::string &path, const char *sql) {
  const std::string file = !path.empty() && path.front() == '/' ? path : "./" + path;
  std::vector<std::string> rows;
  sqlite3 *db = nullptr;
  sqlite3_stmt *statement = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_busy_timeout(db, 10000);
    rc = sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
  }
  while (rc == SQLITE_OK || rc == SQLITE_ROW) {
    rc = sqlite3_step(statement);
    if (rc == SQLITE_ROW) {
      const unsigned char *text = sqlite3_column_text(statement, 0);
      rows.emplace_back(text ? reinterpret_cast<const char *>(text) : "");
    }
  }
  if (rc != SQLITE_DONE) rows.push_back(std::string("error: ") + (db ? sqlite3_errmsg(db) : "?"));
  sqlite3_finalize(statement);
  sqlite3_close_v2(db);
  return rows;
}

// Checks, in the caller's open session, that nobody else holds a lock on
// the open `table` of `recordCount` records: a full table lock (type 1,
// which meets every lock of another handle) is granted, and so is a lock
// on every record in turn. Releases them all.
inline void expectNoLockLeft(DbTable &table, void *image, int32_t recordCount) {
  ASSERT_STREQ(PDXLOCK(&table, 1), nullptr);
  for (int32_t number = 1; number <= recordCount; ++number) {
    ASSERT_STREQ(PDXREAD(&table, number, image, PDX_READ_LOCK, 0), nullptr) << "record " << number;
    ASSERT_STREQ(PDXRECUNLOCK(&table), nullptr);
  }
  ASSERT_STREQ(PDXUNLOCK(&table), nullptr);
}

// True when the last failure was a refusal for a lock another user holds
// (a record lock 9, a table lock 119): the request may be tried again.
inline bool refusedForLock() {
  return PDXNOERROR() == 9 || PDXNOERROR() == 119;
}

}  // namespace zt::testing
