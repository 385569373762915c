// older_layout.h: turns a table file the engine made into the layout the
// engine gave new tables before (4,096-byte pages, record ids from
// AUTOINCREMENT, te_order_members keyed by order first, no last_id in
// te_meta), and merges an order's counted-index blocks into one larger
// than blocks are made now, so tests can check that such files keep
// working. Works on a closed table with SQLite itself.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

namespace engine_test {

// Runs `sql` on `db`; SQLite's result code.
inline int runSql(sqlite3 *db, const char *sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

// Rewrites the table file at `dbPath` (NAME.db) in the older layout.
// Gives SQLITE_OK, or SQLite's code of the step that failed.
inline int makeOlderLayout(const std::string &dbPath) {
  sqlite3 *db = nullptr;
  int rc = sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  // AUTOINCREMENT needs sqlite_sequence, which only making such a table
  // creates; the records' table is then declared so in the schema.
  const char *schema[] = {
      "PRAGMA journal_mode=DELETE",
      "CREATE TABLE older_ids(id INTEGER PRIMARY KEY AUTOINCREMENT)",
      "DROP TABLE older_ids",
      "PRAGMA writable_schema=ON",
      ("UPDATE sqlite_master SET sql = replace(sql, 'id INTEGER PRIMARY KEY,', "
       "'id INTEGER PRIMARY KEY AUTOINCREMENT,') WHERE name = 'te_records'"),
      "PRAGMA writable_schema=OFF",
  };
  for (const char *sql : schema)
    if (rc == SQLITE_OK) rc = runSql(db, sql);
  sqlite3_close(db);
  if (rc != SQLITE_OK) return rc;
  rc = sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  const char *rest[] = {
      ("CREATE TABLE older_members(order_no INTEGER NOT NULL, id INTEGER NOT NULL, "
       "block_id INTEGER NOT NULL, PRIMARY KEY(order_no, id)) WITHOUT ROWID"),
      "INSERT INTO older_members SELECT order_no, id, block_id FROM te_order_members",
      "DROP TABLE te_order_members",
      "ALTER TABLE older_members RENAME TO te_order_members",
      ("INSERT INTO sqlite_sequence(name, seq) SELECT 'te_records', coalesce(max(id), 0) "
       "FROM te_records"),
      "DELETE FROM te_meta WHERE key = 'last_id'",
      "PRAGMA page_size=4096",
      "VACUUM",
  };
  for (const char *sql : rest)
    if (rc == SQLITE_OK) rc = runSql(db, sql);
  sqlite3_close(db);
  return rc;
}

// One integer the query `sql` gives on the file at `dbPath` (-1 when it
// gives none).
inline int64_t queryInteger(const std::string &dbPath, const char *sql) {
  sqlite3 *db = nullptr;
  sqlite3_stmt *query = nullptr;
  int64_t value = -1;
  if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db, sql, -1, &query, nullptr) == SQLITE_OK &&
      sqlite3_step(query) == SQLITE_ROW)
    value = sqlite3_column_int64(query, 0);
  sqlite3_finalize(query);
  sqlite3_close(db);
  return value;
}

// Puts every id of counted order `orderNo` into its first block (in the
// order's order) and drops the others, as a file with larger blocks has
// them. Gives SQLITE_OK or SQLite's code.
inline int mergeOrderBlocks(const std::string &dbPath, int orderNo) {
  sqlite3 *db = nullptr;
  int rc = sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  std::string ids;
  int64_t first = 0;
  sqlite3_stmt *query = nullptr;
  if (rc == SQLITE_OK)
    rc = sqlite3_prepare_v2(db,
                            "SELECT block_id, ids FROM te_order_blocks WHERE order_no = ? "
                            "ORDER BY seq",
                            -1, &query, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_bind_int(query, 1, orderNo);
    while (sqlite3_step(query) == SQLITE_ROW) {
      if (!first) first = sqlite3_column_int64(query, 0);
      ids.append(static_cast<const char *>(sqlite3_column_blob(query, 1)),
                 static_cast<size_t>(sqlite3_column_bytes(query, 1)));
    }
  }
  sqlite3_finalize(query);
  const char *steps[] = {
      "UPDATE te_order_blocks SET ids = ?1, count = length(?1) / 8 WHERE block_id = ?2",
      "DELETE FROM te_order_blocks WHERE order_no = ?3 AND block_id != ?2",
      "UPDATE te_order_members SET block_id = ?2 WHERE order_no = ?3",
  };
  for (const char *sql : steps) {
    if (rc != SQLITE_OK) break;
    rc = sqlite3_prepare_v2(db, sql, -1, &query, nullptr);
    if (rc != SQLITE_OK) break;
    sqlite3_bind_blob(query, 1, ids.data(), static_cast<int>(ids.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(query, 2, first);
    sqlite3_bind_int(query, 3, orderNo);
    rc = sqlite3_step(query) == SQLITE_DONE ? SQLITE_OK : sqlite3_errcode(db);
    sqlite3_finalize(query);
  }
  sqlite3_close(db);
  return rc;
}

}  // namespace engine_test
