// stress_support.h: what the stress tests share: a multi-user session on
// the real engine, SQLite's own verdict on a table file, the proof that no
// lock is left on a table, and per-process random numbers.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>

#include "zamtable.h"

namespace zt::testing {

// Starts a multi-user session under `clientName` as the typical request
// has it: guard locks, table locking and a refresh before every read; no
// trace. saveAfterWrite as given. Null or the failure text.
inline const char *startMultiUser(const char *clientName, int16_t saveAfterWrite = 0) {
  return PDXSTART(clientName, 1, saveAfterWrite, nullptr, 0, 1, 0, 0, 0);
}

// Opens the database file at `path` read only with SQLite itself. A
// relative path is given as "./path", so that a name such as "file:x" is
// never taken for a URI. False (and nothing to close) when it cannot.
inline bool openReadOnly(const std::string &path, sqlite3 *&db) {
  const std::string file = !path.empty() && path.front() == '/' ? path : "./" + path;
  db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) return true;
  sqlite3_close_v2(db);
  db = nullptr;
  return false;
}

// SQLite's integrity check of the database file at `path`, opened read
// only: "ok" when the file is sound, else its complaints (or the reason it
// could not be opened).
inline std::string integrityCheck(const std::string &path) {
  sqlite3 *db = nullptr;
  if (!openReadOnly(path, db)) return "cannot open " + path;
  sqlite3_busy_timeout(db, 10000);
  std::string verdict;
  sqlite3_stmt *statement = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) != SQLITE_OK) {
    verdict = std::string("cannot check: ") + sqlite3_errmsg(db);
  } else {
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
      if (!verdict.empty()) verdict += "; ";
      verdict += reinterpret_cast<const char *>(sqlite3_column_text(statement, 0));
    }
    if (rc != SQLITE_DONE) verdict += std::string(" (failed: ") + sqlite3_errmsg(db) + ")";
  }
  sqlite3_finalize(statement);
  sqlite3_close_v2(db);
  return verdict;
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

// A random engine seeded for this process and moment, so forked children
// draw different numbers.
inline std::mt19937 processRandom() {
  auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  return std::mt19937(static_cast<uint32_t>(now) ^ (static_cast<uint32_t>(::getpid()) << 16));
}

// True when the last failure was a refusal for a lock another user holds
// (a record lock 9, a table lock 119): the request may be tried again.
inline bool refusedForLock() {
  return PDXNOERROR() == 9 || PDXNOERROR() == 119;
}

}  // namespace zt::testing
