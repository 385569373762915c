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
  // mode), through the engine's file layer (log_write_vfs.h). Throws
  // SqlError.
  static std::unique_ptr<TableDatabase> open(const std::string &path, bool create,
                                             int busyTimeoutMs);
  ~SqliteDatabase() override;

  sqlite3 *raw() const override { return db_; }
  void execute(const char *sql) override;
  bool transactionOpen() const override;
  bool hasTable(const std::string &name) override;
  std::string returning(const char *) const override { return {}; }
  std::string sqlType(SqlValue::Type type) const override;
  std::string integerKey(bool) const override { return "INTEGER PRIMARY KEY"; }
  std::string withoutRowid() const override { return " WITHOUT ROWID"; }
  std::string metaColumn(SqlValue::Type) const override { return "value"; }
  std::string nullsOrder(bool) const override { return {}; }
  std::string noCase(const std::string &column) const override {
    return column + " COLLATE NOCASE";
  }
  std::string noCaseParameter() const override { return "?"; }
  std::string greatest() const override { return "max"; }
  std::string idRows() const override { return "json_each(?)"; }
  std::string idList(const std::vector<int64_t> &ids) const override;
  int64_t dataVersion() override;
  int64_t schemaVersion() override;
  std::optional<TxKind> openTransaction() const override;
  void followRollbacks(void (*follower)(void *), void *arg) override {
    sqlite3_rollback_hook(db_, follower, arg);
  }
  bool takesPragmas() const override { return true; }
  bool typedColumns() const override { return false; }
  bool connectionLost() const override { return false; }
  std::optional<SchemaObject> schemaObject(const std::string &name) override;
  std::vector<std::string> triggersOn(const std::string &name) override;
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
