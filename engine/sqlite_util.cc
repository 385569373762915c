// sqlite_util.cc: the table database in a table's SQLite file.
#include "sqlite_util.h"

#include <cerrno>

#include "log_write_vfs.h"
#include "result_codes.h"
#include "table_paths.h"

namespace te {

// Takes extended codes. Those tested before the switch must be compared whole, as masking would
// lose them: SQLITE_IOERR_NOMEM is 3082, whose low byte is 10, plain SQLITE_IOERR, and would end
// as kSystemError.
int16_t resultForSqlite(int code) {
  if (code == SQLITE_IOERR_NOMEM) return kOutOfMemory;
  // A write through a file another one has replaced under its name, as
  // SQLite or the engine's only commit hook notices it.
  if (code == SQLITE_READONLY_DBMOVED || code == SQLITE_CONSTRAINT_COMMITHOOK)
    return kTableFileReplaced;
  // The low byte is the primary code, so extended kinds without a test above share its result:
  // SQLITE_BUSY_SNAPSHOT, 517, gives 5 and so kTableBusy.
  switch (code & 0xff) {
    case SQLITE_OK:
      return kOk;
    case SQLITE_FULL:
      return kDiskFull;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_FORMAT:
      return kTableCorrupted;
    case SQLITE_NOMEM:
      return kOutOfMemory;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return kTableBusy;
    case SQLITE_READONLY:
      return kTableWriteProtected;
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return kNoAccessToDirectory;
    case SQLITE_TOOBIG:
      return kRecordTooBig;
    default:
      return kSystemError;
  }
}

namespace {
// The result code to report for SQLite's `code`: an I/O or open failure
// whose system call failed for a full disk is SQLITE_FULL, one refused by
// a read-only file system SQLITE_READONLY (SQLite reports, for instance, a
// shared-memory file it cannot grow as an I/O error of its own kind, and
// one it cannot create beside a read-only file as a failed open).
int codeByCause(sqlite3 *db, int code) {
  int primary = code & 0xff;
  // Only these two kinds of failure come from a system call whose errno tells more; without a
  // connection there is no errno to ask for.
  if (!db || (primary != SQLITE_IOERR && primary != SQLITE_CANTOPEN)) return code;
  // A file SQLite could only open for reading whose log or shared memory
  // it then cannot open: a read-only file, folder or mount.
  if (primary == SQLITE_CANTOPEN && sqlite3_db_readonly(db, "main") == 1) return SQLITE_READONLY;
  switch (sqlite3_system_errno(db)) {
    case ENOSPC:
    case EDQUOT:
      return SQLITE_FULL;
    case EROFS:
      return SQLITE_READONLY;
    default:
      return code;
  }
}

// Call this straight after the failure: message and errno belong to the connection, and a later
// call on it may replace them. The code may be changed by cause while the text stays SQLite's own.
[[noreturn]] void throwFor(sqlite3 *db, int code) {
  throw SqlError(codeByCause(db, code), db ? sqlite3_errmsg(db) : sqlite3_errstr(code));
}
}  // namespace

namespace {
// A statement of SQLite's.
class SqliteStatement final : public Statement {
 public:
  // Takes over the prepared statement, which the destructor finalizes; the connection is only
  // borrowed.
  SqliteStatement(sqlite3 *db, sqlite3_stmt *statement) : db_(db), statement_(statement) {}
  ~SqliteStatement() override { sqlite3_finalize(statement_); }
  SqliteStatement(const SqliteStatement &) = delete;
  SqliteStatement &operator=(const SqliteStatement &) = delete;

  // Parameters count from 1, columns from 0. An index out of range is reported by SQLite and
  // thrown by check().
  void bindNull(int index) override { check(sqlite3_bind_null(statement_, index)); }
  void bindInteger(int index, int64_t value) override {
    check(sqlite3_bind_int64(statement_, index, value));
  }
  void bindReal(int index, double value) override {
    check(sqlite3_bind_double(statement_, index, value));
  }
  void bindText(int index, std::string_view value) override {
    // SQLITE_TRANSIENT has SQLite copy the bytes before returning, so the caller's view need not
    // outlive the call. The size is passed, so no closing NUL is needed.
    check(sqlite3_bind_text64(statement_, index, value.data(), value.size(), SQLITE_TRANSIENT,
                              SQLITE_UTF8));
  }
  void bindBlob(int index, std::string_view value) override {
    check(sqlite3_bind_blob64(statement_, index, value.data(), value.size(), SQLITE_TRANSIENT));
  }
  bool step() override {
    int rc = sqlite3_step(statement_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throwFor(db_, rc);
  }
  int columnCount() const override { return sqlite3_column_count(statement_); }
  std::string columnName(int column) const override {
    const char *name = sqlite3_column_name(statement_, column);
    return name ? name : "";
  }
  // Ask for the type before text() or blob() on the same column: those may convert the value,
  // after which SQLite leaves the reported type undefined.
  SqlValue::Type columnType(int column) const override {
    switch (sqlite3_column_type(statement_, column)) {
      case SQLITE_INTEGER:
        return SqlValue::Type::Integer;
      case SQLITE_FLOAT:
        return SqlValue::Type::Real;
      case SQLITE_TEXT:
        return SqlValue::Type::Text;
      case SQLITE_BLOB:
        return SqlValue::Type::Blob;
      default:
        return SqlValue::Type::Null;
    }
  }
  int64_t integer(int column) const override { return sqlite3_column_int64(statement_, column); }
  double real(int column) const override { return sqlite3_column_double(statement_, column); }
  std::string text(int column) const override {
    const unsigned char *bytes = sqlite3_column_text(statement_, column);
    // The size is taken after the text because fetching the text may convert the value and change
    // its length. NULL comes out as an empty string, which only columnType() tells from a real
    // one.
    int size = sqlite3_column_bytes(statement_, column);
    return bytes ? std::string(reinterpret_cast<const char *>(bytes), static_cast<size_t>(size))
                 : std::string();
  }
  std::string blob(int column) const override {
    const void *bytes = sqlite3_column_blob(statement_, column);
    int size = sqlite3_column_bytes(statement_, column);
    return bytes ? std::string(static_cast<const char *>(bytes), static_cast<size_t>(size))
                 : std::string();
  }
  void readValue(int column, SqlValue &into) const override {
    // One call that takes the connection's mutex; the value is read without
    // it, which is safe because a connection is used by one thread at a time
    // (every operation runs in the engine's turn).
    sqlite3_value *value = sqlite3_column_value(statement_, column);
    // Callers reuse one SqlValue from row to row, so every part is cleared first; otherwise a NULL
    // or text could still carry the number of the row before.
    into.integer = 0;
    into.real = 0;
    into.bytes.clear();
    switch (sqlite3_value_type(value)) {
      case SQLITE_INTEGER:
        into.type = SqlValue::Type::Integer;
        into.integer = sqlite3_value_int64(value);
        return;
      case SQLITE_FLOAT:
        into.type = SqlValue::Type::Real;
        into.real = sqlite3_value_double(value);
        return;
      case SQLITE_TEXT:
        into.type = SqlValue::Type::Text;
        if (const unsigned char *bytes = sqlite3_value_text(value))
          into.bytes.assign(reinterpret_cast<const char *>(bytes),
                            static_cast<size_t>(sqlite3_value_bytes(value)));
        return;
      case SQLITE_BLOB:
        into.type = SqlValue::Type::Blob;
        // SQLite gives a null pointer for a blob of length zero; the bytes then stay empty and the
        // type stays Blob.
        if (const void *bytes = sqlite3_value_blob(value))
          into.bytes.assign(static_cast<const char *>(bytes),
                            static_cast<size_t>(sqlite3_value_bytes(value)));
        return;
      default:
        into.type = SqlValue::Type::Null;
        return;
    }
  }
  // Steps to the end so that the insert is complete, then asks the connection for its last row id.
  // That id is the connection's, not the statement's: if nothing was inserted, an earlier insert's
  // id comes back.
  int64_t insertedId() override {
    while (step()) {
    }
    return sqlite3_last_insert_rowid(db_);
  }
  void reset() noexcept override {
    // Reset repeats the error of the last step, which step() has already thrown, so its result is
    // dropped.
    sqlite3_reset(statement_);
    // A reset alone keeps the bound values; clearing them makes a parameter left unbound in the
    // next run NULL instead of the old value.
    sqlite3_clear_bindings(statement_);
  }

 private:
  void check(int rc) const {
    if (rc != SQLITE_OK) throwFor(db_, rc);
  }
  sqlite3 *db_;
  sqlite3_stmt *statement_;
};
}  // namespace

std::unique_ptr<TableDatabase> SqliteDatabase::open(const std::string &path, bool create,
                                                    int busyTimeoutMs) {
  sqlite3 *db = nullptr;
  // NOMUTEX means SQLite does not serialize calls on this connection, so threads must not use it
  // at the same time. Without `create`, a missing file is a failure, not a new empty database.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, logWriteVfsName());
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a connection even when opening fails. The message lives in it, so
    // the error is built before the close.
    SqlError error(codeByCause(db, rc), db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close_v2(db);
    throw error;
  }
  // From here the object owns the connection, and a throw below closes it through the destructor.
  std::unique_ptr<SqliteDatabase> connection(new SqliteDatabase(db));
  rc = sqlite3_prepare_v3(db, "ROLLBACK", -1, SQLITE_PREPARE_PERSISTENT, &connection->rollback_,
                          nullptr);
  if (rc != SQLITE_OK) throwFor(db, rc);
  // Without this, calls return primary codes only, and resultForSqlite could not recognize a moved
  // file or a refusing commit hook.
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, busyTimeoutMs);
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
  // These switches belong to the connection, not the file: the `records` view cannot be read here,
  // yet still serves other clients.
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  return connection;
}

SqliteDatabase::SqliteDatabase(sqlite3 *db) : db_(db) {}

SqliteDatabase::~SqliteDatabase() {
  // Statements go before the connection: with one left, sqlite3_close_v2 would keep the connection
  // and its file open until that one is finalized.
  dropStatements();
  sqlite3_finalize(rollback_);
  sqlite3_close_v2(db_);
}

// Success is judged by whether a transaction is still open, not by the step's result, since SQLite
// ends the transaction itself on some errors, such as a full disk.
int SqliteDatabase::rollbackNow() noexcept {
  int rc = SQLITE_OK;
  if (transactionOpen()) {
    rc = sqlite3_step(rollback_);
    sqlite3_reset(rollback_);
  }
  setRollbackPending(transactionOpen());
  if (!rollbackPending()) return SQLITE_OK;
  // Still open although the step reported success: SQLITE_DONE is no failure code, so a plain
  // error stands in for it.
  return rc == SQLITE_DONE ? SQLITE_ERROR : rc;
}

void SqliteDatabase::finishPendingRollback() {
  if (int rc = rollbackNow()) throwFor(db_, rc);
}

void SqliteDatabase::execute(const char *sql) {
  endHeldOutsideTransactions();
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) throwFor(db_, rc);
}

// True from BEGIN on, even before anything is read, when openTransaction() still answers none.
bool SqliteDatabase::transactionOpen() const {
  return sqlite3_get_autocommit(db_) == 0;
}

bool SqliteDatabase::hasTable(const std::string &name) {
  return Query(*this, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?")
      .bindText(1, name)
      .next();
}

std::string SqliteDatabase::sqlType(SqlValue::Type type) const {
  switch (type) {
    case SqlValue::Type::Integer:
      return "INTEGER";
    case SqlValue::Type::Real:
      return "REAL";
    case SqlValue::Type::Text:
      return "TEXT";
    default:
      return "BLOB";
  }
}

// Only the stored name is folded, so `name` must be given in lower case: "records" also finds an
// object called "Records".
std::optional<TableDatabase::SchemaObject> SqliteDatabase::schemaObject(const std::string &name) {
  Query query(*this, "SELECT type, sql FROM sqlite_master WHERE lower(name) = ?");
  query.bindText(1, name);
  if (!query.next()) return std::nullopt;
  return SchemaObject{query.text(0), query.text(1)};
}

std::vector<std::string> SqliteDatabase::triggersOn(const std::string &name) {
  Query query(*this,
              "SELECT name FROM sqlite_master WHERE type = 'trigger' AND lower(tbl_name) = ?");
  query.bindText(1, name);
  std::vector<std::string> names;
  while (query.next()) names.push_back(query.text(0));
  return names;
}

std::string SqliteDatabase::idList(const std::vector<int64_t> &ids) const {
  // A JSON array, which json_each turns into rows: one statement costs
  // SQLite far less than a statement per row.
  std::string list = "[";
  // A list longer than its "[" already holds an id and needs a comma: 3 and 7 give [3,7], and no
  // ids give [], which yields no rows.
  for (int64_t id : ids) list += (list.size() > 1 ? "," : "") + std::to_string(id);
  return list + "]";
}

namespace {
int64_t pragmaNumber(TableDatabase &db, const char *pragma) {
  Query query(db, pragma);
  return query.next() ? query.integer(0) : 0;
}
}  // namespace

// Changes when another connection commits, not on this one's own commits, so compare only values
// read on this same connection.
int64_t SqliteDatabase::dataVersion() {
  return pragmaNumber(*this, "PRAGMA data_version");
}

int64_t SqliteDatabase::schemaVersion() {
  return pragmaNumber(*this, "PRAGMA schema_version");
}

std::optional<TxKind> SqliteDatabase::openTransaction() const {
  switch (sqlite3_txn_state(db_, "main")) {
    case SQLITE_TXN_READ:
      return TxKind::Read;
    case SQLITE_TXN_WRITE:
      return TxKind::Write;
    default:
      return std::nullopt;
  }
}

std::unique_ptr<Statement> SqliteDatabase::prepare(const std::string &sql, bool keep) {
  sqlite3_stmt *prepared = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                              keep ? SQLITE_PREPARE_PERSISTENT : 0, &prepared, nullptr);
  if (rc != SQLITE_OK) throwFor(db_, rc);
  // Blank or comment-only text compiles without error to no statement at all.
  if (!prepared) throw SqlError(SQLITE_MISUSE, "empty statement");
  return std::make_unique<SqliteStatement>(db_, prepared);
}

void SqliteDatabase::begin(TxKind kind) {
  // IMMEDIATE takes the write lock now, so a busy table shows here and not at the first write. A
  // plain BEGIN takes no lock and fixes its snapshot at the first read.
  Query(*this, kind == TxKind::Write ? "BEGIN IMMEDIATE" : "BEGIN").run();
}

void SqliteDatabase::commit() {
  // A COMMIT that fails as busy leaves the transaction open, to be tried again or rolled back.
  Query(*this, "COMMIT").run();
}

}  // namespace te
