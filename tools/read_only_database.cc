// read_only_database.cc: the read-only SQLite connection and statements.
#include "read_only_database.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include "tool_error.h"

namespace zamtab {
namespace {

constexpr int kBusyWaitMilliseconds = 2000;

// The path handed to SQLite: a relative one starts with "./", so that a
// table named like "file:x" is never read as a URI.
std::string sqlitePath(const std::string &path) {
  return path[0] == '/' ? path : "./" + path;
}

[[noreturn]] void fail(const std::string &table, sqlite3 *db) {
  throw ToolError(table, db ? sqlite3_errmsg(db) : "cannot read the table's file");
}

}  // namespace

// The connection is opened for reading and writing but switched to
// query_only at once, so no statement can change the file. (A connection
// opened with SQLITE_OPEN_READONLY could not tidy the write-ahead log away
// when it is the last to close, and would leave NAME.db-wal and
// NAME.db-shm behind.)
ReadOnlyDatabase::ReadOnlyDatabase(const std::string &table) : table_(table) {
  const std::string path = table + ".db";
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) throw ToolError(table, "Table was not found");
  if (sqlite3_open_v2(sqlitePath(path).c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) !=
          SQLITE_OK ||
      sqlite3_exec(db_, "PRAGMA query_only = ON", nullptr, nullptr, nullptr) != SQLITE_OK) {
    const std::string message = sqlite3_errmsg(db_);
    sqlite3_close(db_);
    db_ = nullptr;
    throw ToolError(table, message);
  }
  sqlite3_busy_timeout(db_, kBusyWaitMilliseconds);
}

ReadOnlyDatabase::~ReadOnlyDatabase() {
  sqlite3_close(db_);
}

Statement::Statement(const ReadOnlyDatabase &db, const char *sql) : db_(db) {
  if (sqlite3_prepare_v2(db.connection(), sql, -1, &statement_, nullptr) != SQLITE_OK)
    fail(db.table(), db.connection());
}

Statement::~Statement() {
  sqlite3_finalize(statement_);
}

void Statement::bind(int parameter, int64_t value) {
  if (sqlite3_bind_int64(statement_, parameter, value) != SQLITE_OK)
    fail(db_.table(), db_.connection());
}

bool Statement::next() {
  const int result = sqlite3_step(statement_);
  if (result == SQLITE_ROW) return true;
  if (result == SQLITE_DONE) return false;
  fail(db_.table(), db_.connection());
}

int64_t Statement::integer(int column) const {
  return sqlite3_column_int64(statement_, column);
}

double Statement::real(int column) const {
  return sqlite3_column_double(statement_, column);
}

std::string Statement::text(int column) const {
  const unsigned char *text = sqlite3_column_text(statement_, column);
  if (!text) return "";
  return std::string(reinterpret_cast<const char *>(text),
                     static_cast<size_t>(sqlite3_column_bytes(statement_, column)));
}

bool Statement::isNull(int column) const {
  return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

}  // namespace zamtab
