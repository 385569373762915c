// read_only_database.h: a read-only SQLite connection to a table's file
// NAME.db, for the facts the engine's C interface does not give (field
// names and types, the index catalog, the lock registry, the storage's
// integrity check). The connection is query-only: nothing here ever
// changes the file.
#pragma once

#include <cstdint>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace zamtab {

class ReadOnlyDatabase {
 public:
  // Opens `table` + ".db" read-only. Throws ToolError naming the table
  // when the file is missing or is no SQLite database.
  explicit ReadOnlyDatabase(const std::string &table);
  ~ReadOnlyDatabase();
  ReadOnlyDatabase(const ReadOnlyDatabase &) = delete;
  ReadOnlyDatabase &operator=(const ReadOnlyDatabase &) = delete;

  sqlite3 *connection() const { return db_; }
  const std::string &table() const { return table_; }

 private:
  std::string table_;
  sqlite3 *db_ = nullptr;
};

// One prepared statement of fixed SQL text (with ? parameters bound by
// value, never spliced in), finalized when the object goes.
class Statement {
 public:
  // Throws ToolError "<table>: <what SQLite says>" when SQLite refuses.
  Statement(const ReadOnlyDatabase &db, const char *sql);
  ~Statement();
  Statement(const Statement &) = delete;
  Statement &operator=(const Statement &) = delete;

  void bind(int parameter, int64_t value);
  // Steps to the next row: true when there is one.
  bool next();
  int64_t integer(int column) const;
  double real(int column) const;
  std::string text(int column) const;
  bool isNull(int column) const;

 private:
  const ReadOnlyDatabase &db_;
  sqlite3_stmt *statement_ = nullptr;
};

}  // namespace zamtab
