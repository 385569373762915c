// sqlite_util.h: the table database in a table's SQLite file: a connection
// that keeps its prepared statements (SQLite's own, reused while their text
// is the same), BEGIN or BEGIN IMMEDIATE transactions, and the engine
// result code of an SQLite failure.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>

#include "table_database.h"

namespace te {

// One SQLite connection to a table file.
class SqliteDatabase final : public TableDatabase {
 public:
  // Opens the database file `path` (create: make it when missing), with the
  // extended result codes, a busy timeout of busyTimeoutMs and the schema
  // hardened against foreign files (no triggers or views run, defensive
  // mode). Throws SqlError.
  static std::unique_ptr<TableDatabase> open(const std::string &path, bool create,
                                             int busyTimeoutMs);
  ~SqliteDatabase() override;

  sqlite3 *raw() const override { return db_; }
  void execute(const char *sql) override;
  bool transactionOpen() const override;
  bool hasTable(const std::string &name) override;
  std::string returning(const char *) const override { return {}; }
  int rollbackNow() noexcept override;

 private:
  explicit SqliteDatabase(sqlite3 *db);
  std::unique_ptr<Statement> prepare(const std::string &sql, bool keep) override;
  void begin(TxKind kind) override;
  void commit() override;
  void finishPendingRollback() override;

  sqlite3 *db_;
  sqlite3_stmt *rollback_ = nullptr;
};

}  // namespace te
