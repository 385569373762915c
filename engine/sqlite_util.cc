// sqlite_util.cc: the engine's SQLite helpers.
#include "sqlite_util.h"

#include <cerrno>

#include "held_snapshot.h"
#include "result_codes.h"
#include "table_paths.h"

namespace te {

SqlValue SqlValue::ofInteger(int64_t value) {
  SqlValue v;
  v.type = Type::Integer;
  v.integer = value;
  return v;
}

SqlValue SqlValue::ofReal(double value) {
  SqlValue v;
  v.type = Type::Real;
  v.real = value;
  return v;
}

SqlValue SqlValue::ofText(std::string value) {
  SqlValue v;
  v.type = Type::Text;
  v.bytes = std::move(value);
  return v;
}

SqlValue SqlValue::ofBlob(std::string value) {
  SqlValue v;
  v.type = Type::Blob;
  v.bytes = std::move(value);
  return v;
}

bool SqlError::busy() const {
  int primary = code_ & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

int16_t resultForSqlite(int code) {
  if (code == SQLITE_IOERR_NOMEM) return kOutOfMemory;
  // A write through a file another one has replaced under its name, as
  // SQLite or the engine's only commit hook notices it.
  if (code == SQLITE_READONLY_DBMOVED || code == SQLITE_CONSTRAINT_COMMITHOOK)
    return kTableFileReplaced;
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

[[noreturn]] void throwFor(sqlite3 *db, int code) {
  throw SqlError(codeByCause(db, code), db ? sqlite3_errmsg(db) : sqlite3_errstr(code));
}
}  // namespace

std::unique_ptr<Connection> Connection::open(const std::string &path, bool create,
                                             int busyTimeoutMs) {
  sqlite3 *db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    SqlError error(codeByCause(db, rc), db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close_v2(db);
    throw error;
  }
  std::unique_ptr<Connection> connection(new Connection(db));
  rc = sqlite3_prepare_v3(db, "ROLLBACK", -1, SQLITE_PREPARE_PERSISTENT, &connection->rollback_,
                          nullptr);
  if (rc != SQLITE_OK) throwFor(db, rc);
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, busyTimeoutMs);
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  return connection;
}

Connection::~Connection() {
  for (auto &entry : cache_) sqlite3_finalize(entry.second.statement);
  sqlite3_finalize(rollback_);
  sqlite3_close_v2(db_);
}

int Connection::rollbackNow() noexcept {
  int rc = SQLITE_OK;
  if (transactionOpen()) {
    rc = sqlite3_step(rollback_);
    sqlite3_reset(rollback_);
  }
  rollbackPending_ = transactionOpen();
  if (!rollbackPending_) return SQLITE_OK;
  return rc == SQLITE_DONE ? SQLITE_ERROR : rc;
}

void Connection::endHeldOutsideTransactions() noexcept {
  if (held_ && !inTransactionObject_) held_->end();
}

void Connection::execute(const char *sql) {
  endHeldOutsideTransactions();
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) throwFor(db_, rc);
}

std::string Connection::firstText(const char *sql) {
  Query query(*this, sql);
  std::string text;
  if (query.next()) text = query.text(0);
  while (query.next()) {
  }
  return text;
}

int64_t Connection::lastInsertId() const {
  return sqlite3_last_insert_rowid(db_);
}

bool Connection::inTransaction() const {
  return transactionOpen() && (!held_ || !held_->held() || inTransactionObject_);
}

bool Connection::transactionOpen() const {
  return sqlite3_get_autocommit(db_) == 0;
}

Query::Query(Connection &connection, const std::string &sql) : connection_(connection) {
  connection.endHeldOutsideTransactions();
  auto found = connection.cache_.find(sql);
  if (found != connection.cache_.end() && !found->second.inUse) {
    cached_ = &found->second;
    statement_ = cached_->statement;
    cached_->inUse = true;
    return;
  }
  bool keep = found == connection.cache_.end();
  int rc = sqlite3_prepare_v3(connection.db_, sql.data(), static_cast<int>(sql.size()),
                              keep ? SQLITE_PREPARE_PERSISTENT : 0, &statement_, nullptr);
  if (rc != SQLITE_OK) throwFor(connection.db_, rc);
  if (!statement_) throw SqlError(SQLITE_MISUSE, "empty statement");
  if (keep) {
    cached_ = &connection.cache_[sql];
    cached_->statement = statement_;
    cached_->inUse = true;
  }
}

Query::~Query() {
  if (cached_) {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
    cached_->inUse = false;
  } else {
    sqlite3_finalize(statement_);
  }
}

namespace {
void check(sqlite3 *db, int rc) {
  if (rc != SQLITE_OK) throwFor(db, rc);
}
}  // namespace

Query &Query::bind(int index, const SqlValue &value) {
  switch (value.type) {
    case SqlValue::Type::Null:
      return bindNull(index);
    case SqlValue::Type::Integer:
      return bindInteger(index, value.integer);
    case SqlValue::Type::Real:
      return bindReal(index, value.real);
    case SqlValue::Type::Text:
      return bindText(index, value.bytes);
    case SqlValue::Type::Blob:
      check(connection_.db_, sqlite3_bind_blob64(statement_, index, value.bytes.data(),
                                                 value.bytes.size(), SQLITE_TRANSIENT));
      return *this;
  }
  return *this;
}

Query &Query::bindInteger(int index, int64_t value) {
  check(connection_.db_, sqlite3_bind_int64(statement_, index, value));
  return *this;
}

Query &Query::bindReal(int index, double value) {
  check(connection_.db_, sqlite3_bind_double(statement_, index, value));
  return *this;
}

Query &Query::bindText(int index, std::string_view value) {
  check(connection_.db_, sqlite3_bind_text64(statement_, index, value.data(), value.size(),
                                             SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

Query &Query::bindNull(int index) {
  check(connection_.db_, sqlite3_bind_null(statement_, index));
  return *this;
}

bool Query::next() {
  int rc = sqlite3_step(statement_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throwFor(connection_.db_, rc);
}

void Query::run() {
  while (next()) {
  }
}

int Query::columnCount() const {
  return sqlite3_column_count(statement_);
}

bool Query::isNull(int column) const {
  return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

int64_t Query::integer(int column) const {
  return sqlite3_column_int64(statement_, column);
}

double Query::real(int column) const {
  return sqlite3_column_double(statement_, column);
}

std::string Query::text(int column) const {
  const unsigned char *bytes = sqlite3_column_text(statement_, column);
  int size = sqlite3_column_bytes(statement_, column);
  return bytes ? std::string(reinterpret_cast<const char *>(bytes), static_cast<size_t>(size))
               : std::string();
}

std::string Query::blob(int column) const {
  const void *bytes = sqlite3_column_blob(statement_, column);
  int size = sqlite3_column_bytes(statement_, column);
  return bytes ? std::string(static_cast<const char *>(bytes), static_cast<size_t>(size))
               : std::string();
}

SqlValue Query::value(int column) const {
  SqlValue value;
  readValue(column, value);
  return value;
}

void Query::readValue(int column, SqlValue &into) const {
  // One call that takes the connection's mutex; the value is read without
  // it, which is safe because a connection is used by one thread at a time
  // (every operation runs in the engine's turn).
  sqlite3_value *value = sqlite3_column_value(statement_, column);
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
      if (const void *bytes = sqlite3_value_blob(value))
        into.bytes.assign(static_cast<const char *>(bytes),
                          static_cast<size_t>(sqlite3_value_bytes(value)));
      return;
    default:
      into.type = SqlValue::Type::Null;
      return;
  }
}

Transaction::Transaction(Connection &connection, TxKind kind)
    : connection_(connection), nest_(connection.nest_), kind_(kind) {
  if (nest_) {
    nest_->begin();
    return;
  }
  if (connection.rollbackPending())
    if (int rc = connection.rollbackNow()) throwFor(connection.raw(), rc);
  HeldSnapshot *held = connection.held_;
  if (held && kind == TxKind::Read && held->resume()) {
    connection.inTransactionObject_ = true;
    return;
  }
  Query(connection, kind == TxKind::Write ? "BEGIN IMMEDIATE" : "BEGIN").run();
  connection.inTransactionObject_ = true;
  if (held && kind == TxKind::Read) held->begun();
}

Transaction::~Transaction() {
  rollback();
}

void Transaction::commit() {
  if (!open_) return;
  if (nest_) {
    nest_->commit();
    open_ = false;
    return;
  }
  if (kind_ == TxKind::Read && connection_.held_ && connection_.held_->keep()) {
    closed();
    return;
  }
  Query(connection_, "COMMIT").run();
  closed();
  if (connection_.commitFollower_) connection_.commitFollower_(connection_.commitFollowerArg_);
}

void Transaction::closed() noexcept {
  open_ = false;
  connection_.inTransactionObject_ = false;
}

void Transaction::rollback() noexcept {
  if (!open_) return;
  if (nest_) {
    open_ = false;
    return nest_->rollback();
  }
  closed();
  if (connection_.held_) connection_.held_->end();
  // What SQLite cannot undo now stays pending on the connection, whose next
  // transaction undoes it first.
  connection_.rollbackNow();
}

}  // namespace te
