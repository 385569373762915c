// sql_query.cc: te_sql_query, one read-only SQL statement on a table's
// file over a connection of its own that SQLite opens read-only (on the
// server: in a read-only transaction on a connection of its own). The
// engine's locks and lock registry are neither read nor taken: the
// statement sees the records committed when it started (SQLite's own read
// transaction), whatever other sessions hold or do meanwhile.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine_error.h"
#include "examine_report.h"
#include "public_sql_value.h"
#include "server_view_text.h"
#include "session.h"
#include "tabengine.h"
#include "table_paths.h"
#include "text_input.h"

namespace te {

namespace {

// The longest SQL text accepted, in bytes.
constexpr size_t kMaxSqlLength = 1000000;

// A failure of the query: the result code and what to tell the caller.
struct QueryRefused {
  int16_t code;
  std::string message;
};

// Only what reading needs: no attaching, pragmas, transactions or writes.
// Notes a refusal in *denied (a bool).
int allowOnlyReading(void *denied, int action, const char *, const char *, const char *,
                     const char *) {
  switch (action) {
    case SQLITE_SELECT:
    case SQLITE_READ:
    case SQLITE_FUNCTION:
    case SQLITE_RECURSIVE:
      return SQLITE_OK;
    default:
      *static_cast<bool *>(denied) = true;
      return SQLITE_DENY;
  }
}

// The code for an SQLite failure of the statement: an error in the SQL
// itself is a bad argument (33); anything else as the engine maps it.
int16_t resultForStatement(int code) {
  int primary = code & 0xff;
  if (primary == SQLITE_ERROR || primary == SQLITE_RANGE) return kInvalidArgument;
  return resultForSqlite(code);
}

// A read-only connection to the table's file, closed when it goes.
class ReadOnlyConnection {
 public:
  ReadOnlyConnection(const TablePaths &paths, int busyTimeoutMs) {
    sqlite3 *opened = nullptr;
    int rc = sqlite3_open_v2(paths.sqlitePath().c_str(), &opened,
                             SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    db_.reset(opened);  // closed even when the open failed
    if (rc != SQLITE_OK) throw QueryRefused{resultForSqlite(rc), message(rc)};
    sqlite3_extended_result_codes(raw(), 1);
    sqlite3_busy_timeout(raw(), busyTimeoutMs);
    sqlite3_db_config(raw(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(raw(), SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    sqlite3_db_config(raw(), SQLITE_DBCONFIG_ENABLE_VIEW, 1, nullptr);
    sqlite3_db_config(raw(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(raw(), SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    sqlite3_db_config(raw(), SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
    sqlite3_db_config(raw(), SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
    sqlite3_limit(raw(), SQLITE_LIMIT_ATTACHED, 0);
    sqlite3_set_authorizer(raw(), allowOnlyReading, &denied_);
  }
  ReadOnlyConnection(const ReadOnlyConnection &) = delete;
  ReadOnlyConnection &operator=(const ReadOnlyConnection &) = delete;

  sqlite3 *raw() const { return db_.get(); }
  // True once the authorizer refused part of a statement.
  bool denied() const { return denied_; }
  // SQLite's message for the last failure (`rc` when there is none).
  std::string message(int rc) const {
    const char *text = db_ ? sqlite3_errmsg(db_.get()) : nullptr;
    return text ? text : sqlite3_errstr(rc);
  }

 private:
  std::unique_ptr<sqlite3, decltype(&sqlite3_close_v2)> db_{nullptr, sqlite3_close_v2};
  bool denied_ = false;
};

// True when `text` holds nothing but blanks, comments and empty statements.
bool onlyBlanksAndComments(const char *text) {
  const char *at = text;
  while (*at) {
    if (std::isspace(static_cast<unsigned char>(*at)) || *at == ';') {
      ++at;
    } else if (at[0] == '-' && at[1] == '-') {
      while (*at && *at != '\n') ++at;
    } else if (at[0] == '/' && at[1] == '*') {
      const char *end = std::strstr(at + 2, "*/");
      at = end ? end + 2 : at + std::strlen(at);
    } else {
      return false;
    }
  }
  return true;
}

// The prepared statement, finalized when it goes.
class Statement {
 public:
  Statement(ReadOnlyConnection &db, const std::string &sql) : db_(db) {
    const char *tail = nullptr;
    sqlite3_stmt *prepared = nullptr;
    int rc = sqlite3_prepare_v3(db.raw(), sql.c_str(), static_cast<int>(sql.size() + 1), 0,
                                &prepared, &tail);
    statement_.reset(prepared);  // finalized however the checks below end
    if (rc != SQLITE_OK && db.denied())
      throw QueryRefused{kInvalidArgument,
                         "refused: only reading statements may run (" + db.message(rc) + ")"};
    if (rc != SQLITE_OK) throw QueryRefused{resultForStatement(rc), db.message(rc)};
    if (!statement_) throw QueryRefused{kInvalidArgument, "refused: the text holds no statement"};
    if (tail && !onlyBlanksAndComments(tail))
      throw QueryRefused{kInvalidArgument, "refused: the text holds more than one statement"};
    if (!sqlite3_stmt_readonly(raw()))
      throw QueryRefused{kInvalidArgument, "refused: not a read-only statement"};
  }
  Statement(const Statement &) = delete;
  Statement &operator=(const Statement &) = delete;

  int columnCount() const { return sqlite3_column_count(raw()); }
  // Copies: SQLite's own may go when a step prepares the statement anew.
  std::vector<std::string> columnNames() const {
    std::vector<std::string> names;
    for (int i = 0; i < columnCount(); ++i) {
      const char *name = sqlite3_column_name(raw(), i);
      names.emplace_back(name ? name : "");
    }
    return names;
  }
  // Steps once: true when a row is ready.
  bool next() {
    int rc = sqlite3_step(raw());
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw QueryRefused{resultForStatement(rc), db_.message(rc)};
  }
  TeSqlValue value(int column) const {
    TeSqlValue value{};
    switch (sqlite3_column_type(raw(), column)) {
      case SQLITE_INTEGER:
        value.type = TE_SQL_INTEGER;
        value.integer = sqlite3_column_int64(raw(), column);
        break;
      case SQLITE_FLOAT:
        value.type = TE_SQL_REAL;
        value.real = sqlite3_column_double(raw(), column);
        break;
      case SQLITE_TEXT:
        value.type = TE_SQL_TEXT;
        value.bytes = reinterpret_cast<const char *>(sqlite3_column_text(raw(), column));
        value.size = sqlite3_column_bytes(raw(), column);
        break;
      case SQLITE_BLOB:
        value.type = TE_SQL_BLOB;
        value.bytes = static_cast<const char *>(sqlite3_column_blob(raw(), column));
        value.size = sqlite3_column_bytes(raw(), column);
        break;
      default:
        value.type = TE_SQL_NULL;
    }
    if ((value.type == TE_SQL_TEXT || value.type == TE_SQL_BLOB) && !value.bytes) {
      if (sqlite3_errcode(db_.raw()) == SQLITE_NOMEM) throw QueryRefused{kOutOfMemory, "no memory"};
      value.bytes = "";
    }
    return value;
  }

 private:
  sqlite3_stmt *raw() const { return statement_.get(); }
  ReadOnlyConnection &db_;
  std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> statement_{nullptr, sqlite3_finalize};
};

// Runs `sql` on the table's file and hands the header and each row to
// `callback`.
void runFileQuery(const Session &s, const TablePaths &paths, const std::string &sql,
                  TeSqlRowCallback callback, void *context) {
  ReadOnlyConnection db(paths, s.settings.busyTimeoutMs);
  Statement statement(db, sql);
  const int32_t columns = statement.columnCount();
  const std::vector<std::string> copies = statement.columnNames();
  std::vector<const char *> names;
  for (const std::string &name : copies) names.push_back(name.c_str());
  if (callback(context, 0, columns, names.data(), nullptr) != 0) return;
  std::vector<TeSqlValue> values(static_cast<size_t>(columns));
  for (int64_t row = 1; statement.next(); ++row) {
    for (int i = 0; i < columns; ++i) values[static_cast<size_t>(i)] = statement.value(i);
    if (callback(context, row, columns, names.data(), values.data()) != 0) return;
  }
}

// Runs `sql` on a table on the server, in a read-only transaction of a
// connection of its own working in the table's schema (the server refuses
// a write there, and more than one statement in a prepared one), and
// hands the header and each row to `callback`. An error in the SQL is 33
// with the server's message.
void runServerQuery(const Session &s, const ExaminedTable &table, const std::string &sql,
                    TeSqlRowCallback callback, void *context) {
  if (onlyBlanksAndComments(sql.c_str()))
    throw QueryRefused{kInvalidArgument, "refused: the text holds no statement"};
  std::unique_ptr<Connection> db = openExamined(s, table);
  try {
    // The statement and its rows in the server's own text (the view shows
    // the engine's texts there), whose characters that stand for bytes
    // become those bytes again.
    db->execute("SET client_encoding TO 'UTF8'");
    Transaction look(*db, TxKind::Read);
    Query query(*db, statementForShownTexts(sql));
    bool more = query.next();
    const int32_t columns = query.columnCount();
    std::vector<std::string> copies;
    for (int i = 0; i < columns; ++i) copies.push_back(bytesOfShownText(query.columnName(i)));
    std::vector<const char *> names;
    for (const std::string &name : copies) names.push_back(name.c_str());
    if (callback(context, 0, columns, names.data(), nullptr) != 0) return;
    std::vector<SqlValue> row(static_cast<size_t>(columns));
    std::vector<TeSqlValue> values(static_cast<size_t>(columns));
    for (int64_t number = 1; more; ++number, more = query.next()) {
      for (size_t i = 0; i < row.size(); ++i) {
        query.readValue(static_cast<int>(i), row[i]);
        if (row[i].type == SqlValue::Type::Text) row[i].bytes = bytesOfShownText(row[i].bytes);
        values[i] = publicSqlValue(row[i]);
      }
      if (callback(context, number, columns, names.data(), values.data()) != 0) return;
    }
  } catch (const SqlError &error) {
    throw QueryRefused{error.code() == SQLITE_ERROR ? kInvalidArgument : error.result(),
                       error.what()};
  }
}

void runQuery(const Session &s, const ExaminedTable &table, const std::string &sql,
              TeSqlRowCallback callback, void *context) {
  if (table.onServer())
    runServerQuery(s, table, sql, callback, context);
  else
    runFileQuery(s, table.paths, sql, callback, context);
}

// Copies `text` into the caller's message buffer, cut to fit.
void writeMessage(const std::string &text, int32_t size, char *message) {
  if (!message || size < 1) return;
  size_t length = std::min(text.size(), static_cast<size_t>(size - 1));
  std::memcpy(message, text.data(), length);
  message[length] = '\0';
}

}  // namespace

}  // namespace te

using namespace te;

extern "C" {

int16_t te_sql_query(const char *tableName, const char *sql, TeSqlRowCallback callback,
                     void *context, int32_t messageSize, char *message) {
  std::string said;
  int16_t code = guarded([&]() -> int16_t {
    Session &s = startedSession();
    if (s.settings.onServer())
      serverTableName(tableName);
    else
      tablePaths(tableName);
    std::optional<std::string> text = boundedText(sql, kMaxSqlLength);
    if (!text) {
      said = sql ? "the SQL text is longer than 1000000 bytes" : "no SQL text";
      return kInvalidArgument;
    }
    if (!callback || (!message && messageSize > 0) || messageSize < 0) return kInvalidArgument;
    const ExaminedTable table = examinedTable(s, tableName);
    try {
      runQuery(s, table, *text, callback, context);
    } catch (const QueryRefused &refused) {
      said = refused.message;
      return refused.code;
    }
    return kOk;
  });
  writeMessage(said, messageSize, message);
  return code;
}

}  // extern "C"
