// table_database.cc: the parts of the table database that are the same on
// every backend: values, queries over a backend's statements, and
// transactions with their nesting, held snapshots and commit follower.
#include "table_database.h"

#include <sqlite3.h>

#include "commit_notes.h"
#include "held_snapshot.h"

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

SqlError::SqlError(int code, const std::string &what)
    : std::runtime_error(what), code_(code), result_(resultForSqlite(code)) {}

SqlError SqlError::lockRefused(int16_t result, std::string holder, const std::string &what) {
  // With the plain SQLITE_ERROR code busy() is false for a refusal; callers tell it by
  // lockRefusal() and result().
  SqlError refused(SQLITE_ERROR, result, false, what);
  refused.lockRefused_ = true;
  refused.holder_ = std::move(holder);
  return refused;
}

bool SqlError::busy() const {
  // The low byte of an extended code is its primary code: SQLITE_BUSY_SNAPSHOT, 517, gives 517 &
  // 0xff = 5, SQLITE_BUSY.
  int primary = code_ & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

std::string TableDatabase::firstText(const char *sql) {
  Query query(*this, sql);
  std::string text;
  if (query.next()) text = query.text(0);
  while (query.next()) {
  }
  return text;
}

bool TableDatabase::inTransaction() const {
  // A snapshot held between operations leaves the backend's transaction open, yet counts only
  // while a Transaction object goes on in it.
  return transactionOpen() && (!held_ || !held_->held() || inTransactionObject_);
}

bool TableDatabase::recordChangedSince(int64_t id) const {
  return held_ && inTransactionObject_ && held_->changedSinceBegun(id);
}

void TableDatabase::readInNewest(const std::function<void(TableDatabase &)> &read) {
  if (!held_ || !inTransactionObject_ || !held_->readNewest(read)) throw OlderSnapshotHit{};
}

void TableDatabase::endHeldOutsideTransactions() noexcept {
  if (held_ && !inTransactionObject_) held_->end();
}

Query::Query(TableDatabase &connection, const std::string &sql) {
  // Done before the statement is looked up, so that one run outside any Transaction doesn't read
  // from an old held snapshot.
  connection.endHeldOutsideTransactions();
  auto found = connection.cache_.find(sql);
  if (found != connection.cache_.end() && !found->second.inUse) {
    cached_ = &found->second;
    cached_->inUse = true;
    statement_ = cached_->statement.get();
    return;
  }
  // False when the text is cached but in use, as when a query runs inside a loop over the same
  // query; this one then gets a statement of its own.
  bool keep = found == connection.cache_.end();
  std::unique_ptr<Statement> prepared = connection.prepare(sql, keep);
  statement_ = prepared.get();
  if (!keep) {
    own_ = std::move(prepared);
    return;
  }
  // The entry is made only after prepare has succeeded, so a throw leaves no empty one behind. The
  // pointer stays valid while the map grows, since unordered_map doesn't move its elements.
  cached_ = &connection.cache_[sql];
  cached_->statement = std::move(prepared);
  cached_->inUse = true;
}

Query::~Query() {
  if (!cached_) return;
  // Reset before the entry is marked free, so the next borrower gets it with its parameters
  // cleared.
  statement_->reset();
  cached_->inUse = false;
}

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
      return bindBlob(index, value.bytes);
  }
  return *this;
}

Query &Query::bindInteger(int index, int64_t value) {
  statement_->bindInteger(index, value);
  return *this;
}

Query &Query::bindReal(int index, double value) {
  statement_->bindReal(index, value);
  return *this;
}

Query &Query::bindText(int index, std::string_view value) {
  statement_->bindText(index, value);
  return *this;
}

Query &Query::bindBlob(int index, std::string_view value) {
  statement_->bindBlob(index, value);
  return *this;
}

Query &Query::bindNull(int index) {
  statement_->bindNull(index);
  return *this;
}

void Query::run() {
  while (next()) {
  }
}

bool Query::isNull(int column) const {
  return statement_->columnType(column) == SqlValue::Type::Null;
}

SqlValue Query::value(int column) const {
  SqlValue value;
  statement_->readValue(column, value);
  return value;
}

// The nest is copied here, so commit and rollback go to the one this transaction began in, even if
// the connection's nest changes meanwhile.
Transaction::Transaction(TableDatabase &connection, TxKind kind)
    : connection_(connection), nest_(connection.nest_), kind_(kind) {
  if (nest_) {
    ++connection.transactionsBegun_;
    nest_->begin();
    return;
  }
  if (connection.rollbackPending()) connection.finishPendingRollback();
  HeldSnapshot *held = connection.held_;
  // Going on in the held snapshot leaves transactionsBegun_ alone, which tells callers that what
  // they read earlier is still the same snapshot.
  if (held && kind == TxKind::Read && held->resume(connection.olderAllowed_)) {
    connection.inTransactionObject_ = true;
    return;  // the same snapshot goes on
  }
  ++connection.transactionsBegun_;
  connection.endHeldOutsideTransactions();
  connection.begin(kind);
  // Set only after begin has succeeded: when a constructor throws, the destructor doesn't run, and
  // nothing would clear the flag.
  connection.inTransactionObject_ = true;
  if (kind == TxKind::Write)
    connection.rowsAtWriteBegin_ = CommitNotes::rowsChanged(connection.raw());
  if (held && kind == TxKind::Read) held->begun();
}

Transaction::~Transaction() {
  rollback();
}

void Transaction::commit() {
  if (!open_) return;
  if (nest_) {
    // If this throws, open_ is still true and the destructor rolls back; the same holds for the
    // backend's commit below.
    nest_->commit();
    open_ = false;
    return;
  }
  // When the snapshot is kept, only the Transaction object closes; the backend's transaction stays
  // open for the next read to resume.
  if (kind_ == TxKind::Read && connection_.held_ && connection_.held_->keep()) {
    closed();
    return;
  }
  connection_.commit();
  closed();
  // Runs after closed(), so the follower finds no Transaction open. Nested commits returned
  // earlier and don't reach it.
  if (kind_ == TxKind::Write && connection_.commitFollower_)
    connection_.commitFollower_(connection_.commitFollowerArg_);
}

void Transaction::closed() noexcept {
  open_ = false;
  connection_.inTransactionObject_ = false;
}

void Transaction::rollback() noexcept {
  if (!open_) return;
  if (nest_) {
    // Cleared first, so that a later call, such as the destructor's, does nothing.
    open_ = false;
    return nest_->rollback();
  }
  closed();
  // The held snapshot lives in the transaction about to be undone, so it can't be resumed
  // afterwards.
  if (connection_.held_) connection_.held_->end();
  // What the backend cannot undo now stays pending on the connection, whose
  // next transaction undoes it first.
  connection_.rollbackNow();
}

}  // namespace te
