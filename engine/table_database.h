// table_database.h: the table database, where the engine keeps the rows of
// its tables, seen the same whichever backend holds them: SQL values, a
// connection that keeps its prepared statements, queries that reset
// themselves and transactions that roll back unless committed. Every
// operation stores and reads through these. Two backends implement the
// connection: a table's SQLite file (sqlite_util.h) and a PostgreSQL server
// (server_database.h). Both take SQL with `?` placeholders.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct sqlite3;

namespace te {

class HeldSnapshot;

// One SQL value. Text and blob bytes live in `bytes`.
struct SqlValue {
  enum class Type : uint8_t { Null, Integer, Real, Text, Blob };
  Type type = Type::Null;
  int64_t integer = 0;
  double real = 0;
  std::string bytes;

  static SqlValue ofInteger(int64_t value);
  static SqlValue ofReal(double value);
  static SqlValue ofText(std::string value);
  static SqlValue ofBlob(std::string value);
  bool isNull() const { return type == Type::Null; }
  bool operator==(const SqlValue &other) const = default;
};

// A failure of the table database. code() is SQLite's extended result code
// (for a server failure the nearest one: SQLITE_BUSY for a lock or
// statement timeout, SQLITE_FULL, SQLITE_NOMEM, SQLITE_IOERR for a lost
// connection, else SQLITE_ERROR); result() the engine result code to
// report; what() the backend's message (never a connection string).
class SqlError : public std::runtime_error {
 public:
  // A failure with SQLite's code; its result is resultForSqlite(code).
  SqlError(int code, const std::string &what);
  SqlError(int code, int16_t result, bool lost, const std::string &what)
      : std::runtime_error(what), code_(code), result_(result), lost_(lost) {}
  int code() const { return code_; }
  int16_t result() const { return result_; }
  // True for SQLITE_BUSY and SQLITE_LOCKED: another connection holds what
  // this one waits for, and trying again later may succeed.
  bool busy() const;
  // True when the connection to the server is gone: nothing more runs on it.
  bool lost() const { return lost_; }
  // A lock request that the server refused inside a statement (result 9,
  // 118 or 119), `holder` naming the client that stood in its way ("" for
  // none known).
  static SqlError lockRefused(int16_t result, std::string holder, const std::string &what);
  bool lockRefusal() const { return lockRefused_; }
  const std::string &holder() const { return holder_; }

 private:
  int code_;
  int16_t result_;
  bool lost_ = false;
  bool lockRefused_ = false;
  std::string holder_;
};

// The engine result code for an SQLite result code: full disk 41, a damaged
// or foreign file 6, no memory 40, busy 118, read-only 22, others 126.
int16_t resultForSqlite(int code);

// What the transactions begun on a connection become while a larger
// transaction is open on it (a write batch, write_batch.h): savepoints
// inside it, so that each one still commits or rolls back alone.
class TransactionNest {
 public:
  virtual ~TransactionNest() = default;
  // Begins, commits or rolls back one nested transaction; begin and commit
  // throw when the larger transaction cannot take it.
  virtual void begin() = 0;
  virtual void commit() = 0;
  virtual void rollback() noexcept = 0;
};

enum class TxKind : uint8_t { Read, Write };

// One prepared statement of a backend, used by one Query at a time. Parameter
// numbers start at 1, column numbers at 0. Everything but reset throws
// SqlError.
class Statement {
 public:
  virtual ~Statement() = default;
  virtual void bindNull(int index) = 0;
  virtual void bindInteger(int index, int64_t value) = 0;
  virtual void bindReal(int index, double value) = 0;
  virtual void bindText(int index, std::string_view value) = 0;
  virtual void bindBlob(int index, std::string_view value) = 0;
  // Runs the statement the first time, then moves on: true when a row is
  // ready.
  virtual bool step() = 0;
  virtual int columnCount() const = 0;
  // The name of result column `column` (on the server once the statement
  // has run: after the first step).
  virtual std::string columnName(int column) const = 0;
  // The type of the column's value in the current row.
  virtual SqlValue::Type columnType(int column) const = 0;
  virtual int64_t integer(int column) const = 0;
  virtual double real(int column) const = 0;
  virtual std::string text(int column) const = 0;
  virtual std::string blob(int column) const = 0;
  // The column's value into `into`, whose storage is reused (no allocation
  // when its bytes have room).
  virtual void readValue(int column, SqlValue &into) const = 0;
  // Runs an INSERT to its end and gives the id of the row it made (see
  // TableDatabase::returning).
  virtual int64_t insertedId() = 0;
  // Runs the statement to its end, ignoring its rows, by the time the
  // connection's next statement that gives an answer runs (or its
  // commit): at once on SQLite; on the server it goes in that statement's
  // round trip, and its failure is thrown there.
  virtual void runLater() {
    while (step()) {
    }
  }
  // Makes the statement ready to run again, its parameters cleared.
  virtual void reset() noexcept = 0;
};

// Thrown by TableDatabase::checkRecordCurrent: the read went on in a held
// snapshot older than a change of a record it read, and must run again in
// the newest one. Deliberately no EngineError: nothing may take it for a
// failure of the read.
struct OlderSnapshotHit {};

// Thrown on the server by the first answer of a read transaction that
// tried the table's read gate with its beginning (TableDatabase::
// tryReadGate) and did not get it (another session holds it): the read
// must take the gate waiting, and run again. No EngineError either.
struct ReadGateClosed {};

// One connection to a table database with a cache of prepared statements.
// Not copyable. The backend gives the statements, the transactions and
// what its connection tells; the bookkeeping that the engine hangs on a
// connection (nested and held transactions, a commit follower, an
// attachment) is the same for both.
class TableDatabase {
 public:
  virtual ~TableDatabase() = default;
  TableDatabase(const TableDatabase &) = delete;
  TableDatabase &operator=(const TableDatabase &) = delete;

  // The SQLite handle of a table file's connection; null on the server.
  virtual sqlite3 *raw() const = 0;
  // Runs SQL text without parameters (on the server it may hold several
  // statements) and ignores its rows. Throws SqlError.
  virtual void execute(const char *sql) = 0;
  // Runs a statement and gives the text of its first column in its first
  // row ("" when it has none). Throws SqlError.
  std::string firstText(const char *sql);
  // True while a transaction is open on this connection (a read
  // transaction held between operations, held_snapshot.h, counts only
  // while an operation's Transaction goes on in it).
  bool inTransaction() const;
  // True while the backend has a transaction open, held ones included.
  virtual bool transactionOpen() const = 0;
  // How many Transactions have begun on this connection in a snapshot of
  // their own (a read that goes on in the held snapshot begins none):
  // while a Transaction is open (inTransaction) and this has not moved
  // since an earlier one read, what it reads is the snapshot that one read.
  uint64_t transactionsBegun() const { return transactionsBegun_; }
  // SQLite's count of changed rows (commit_notes.h) when the write
  // transaction open now began.
  int64_t rowsAtWriteBegin() const { return rowsAtWriteBegin_; }
  // While an OlderSnapshotAllowed lives, a read transaction may go on in a
  // held snapshot that commits since have made older, as long as they
  // changed only record values (held_snapshot.h); reads of a record value
  // then call checkRecordCurrent.
  bool olderSnapshotAllowed() const { return olderAllowed_; }
  // True when the read transaction goes on in a held snapshot older than a
  // commit that changed record `id`.
  bool recordChangedSince(int64_t id) const;
  // Throws OlderSnapshotHit when recordChangedSince(id).
  void checkRecordCurrent(int64_t id) const {
    if (recordChangedSince(id)) throw OlderSnapshotHit{};
  }
  // For a record that recordChangedSince: runs `read` (on a connection of
  // its own) in the newest snapshot, and throws OlderSnapshotHit when what
  // it found may not go with the rest of the held snapshot
  // (HeldSnapshot::readNewest).
  void readInNewest(const std::function<void(TableDatabase &)> &read);
  // True when the database holds a table named `name`. Throws SqlError.
  virtual bool hasTable(const std::string &name) = 0;
  // What an INSERT ends with so that Query::insertedId gives the `column`
  // (an integer key) of its new row: nothing on SQLite, which keeps the
  // last rowid (RETURNING costs it several times the insert), " RETURNING
  // column" on the server.
  virtual std::string returning(const char *column) const = 0;
  // The pieces of SQL in which the backends differ, each put into the
  // operations' statements where it belongs, so that every statement is
  // written once. None of them throws but for want of memory.
  //
  // The column type of a table column holding values of `type` (on the
  // server text compares by its bytes, as SQLite's does).
  virtual std::string sqlType(SqlValue::Type type) const = 0;
  // The declaration after an integer key column's name: SQLite's rowid
  // ("INTEGER PRIMARY KEY"); on the server a bigint key, which the server
  // numbers itself when an insert leaves it out and `generated` is set.
  virtual std::string integerKey(bool generated) const = 0;
  // What ends a CREATE TABLE whose rows are found by their primary key
  // alone: " WITHOUT ROWID" on SQLite, nothing on the server.
  virtual std::string withoutRowid() const = 0;
  // The column of te_meta that holds values of `type`: SQLite's one
  // typeless `value`; on the server `value` for integers and a column of
  // its own for text and for blobs.
  virtual std::string metaColumn(SqlValue::Type type) const = 0;
  // What follows a term of an ORDER BY or an index column so that blank
  // values (NULL) come first going forward and last going backward, as
  // SQLite puts them: nothing there, NULLS FIRST / LAST on the server.
  virtual std::string nullsOrder(bool descending) const = 0;
  // The column `column` compared ignoring ASCII case, and the placeholder
  // of a value compared with it.
  virtual std::string noCase(const std::string &column) const = 0;
  virtual std::string noCaseParameter() const = 0;
  // The function that gives the larger of two values: max or GREATEST.
  virtual std::string greatest() const = 0;
  // A row source of the ids bound as its one parameter (see idList), with
  // the column `value`: json_each on SQLite, unnest of a bigint array on
  // the server.
  virtual std::string idRows() const = 0;
  // The text of `ids` for the parameter of idRows().
  virtual std::string idList(const std::vector<int64_t> &ids) const = 0;
  // A number that changes when another connection has committed to the
  // table (SQLite's data version; on the server its change counter and
  // the newest entry of the counted index's change log, which every
  // commit that matters to a reader moves; inside a write transaction
  // that told writeLocksAsked(), as it stood when the locks were granted,
  // without the write's own changes). Throws SqlError.
  virtual int64_t dataVersion() = 0;
  // The newest entry of the counted index's change log (order_blocks.h)
  // as the open transaction's look at the data version saw it, when it
  // looked without a round trip of its own (the server, with its BEGIN or
  // a write's locks); nothing otherwise (SQLite: always). Never throws.
  virtual std::optional<int64_t> newestLoggedChange() const { return std::nullopt; }
  // The data version (as dataVersion gives it) that the snapshot of the
  // last read transaction held, when the backend looked at it as the
  // transaction began (the server, with its BEGIN) and a statement ran in
  // it; nothing otherwise (SQLite: never). Never throws.
  virtual std::optional<int64_t> lastReadVersion() const { return std::nullopt; }
  // Inside a read transaction whose beginning has not reached the backend
  // yet (the server: its BEGIN waits for its first statement): the
  // transaction also tries the shared transaction lock `key` there, at no
  // round trip of its own; its first answer throws ReadGateClosed when
  // another session holds the lock. False (the caller takes the lock
  // itself) on SQLite, or when the beginning went already.
  virtual bool tryReadGate(int64_t) { return false; }
  // Inside such a read transaction, while olderSnapshotAllowed(): the
  // caller goes on as if the snapshot's data version were `version`,
  // which the backend saw last, without asking (a round trip on the
  // server); when the snapshot's turns out otherwise, its first answer
  // (or the commit, when nothing ran) throws OlderSnapshotHit, so the read
  // runs again. False (the caller asks dataVersion()) where the version
  // costs nothing to ask, or `version` is not the newest seen.
  virtual bool assumeDataVersion(int64_t) { return false; }
  // A number that changes when the table's schema does (SQLite's schema
  // version; on the server, where a schema change is logged as every
  // block changed, a constant). Throws SqlError.
  virtual int64_t schemaVersion() = 0;
  // The kind of the transaction open now, nothing when none is (on SQLite
  // a read transaction counts once it has read).
  virtual std::optional<TxKind> openTransaction() const = 0;
  // Has `follower(arg)` called after every rollback of a whole transaction
  // on this connection (null: none). It must not throw.
  virtual void followRollbacks(void (*follower)(void *), void *arg) = 0;

  // Told by a write transaction once its locks are asked for (on the
  // server they are held back until its first statement): what the
  // connection looks at once per transaction goes after them, so that it
  // sees every commit made before they were granted. Nothing on SQLite.
  virtual void writeLocksAsked() {}
  // Runs the statements held back for later (Statement::runLater) now, so
  // that their failure shows here; nothing on SQLite, which ran them at
  // once. Throws SqlError.
  virtual void runHeldNow() {}

  // True when the connection takes SQLite's connection settings (PRAGMAs
  // such as its page cache size, scoped_pragmas.h); the server has no such
  // settings per connection, and tunes itself.
  virtual bool takesPragmas() const = 0;

  // True when a column holds values of its declared type only (the
  // server's), false where any column may hold any value (SQLite's).
  virtual bool typedColumns() const = 0;
  // True once the connection is gone (the server ended the session, the
  // network failed, the server restarted): nothing more runs on it, and
  // the server has ended its session and what that session held. Never
  // for a table file's connection.
  virtual bool connectionLost() const = 0;
  // A table, view or other object of the connection's schema.
  struct SchemaObject {
    std::string type;  // "table", "view", ...
    std::string sql;   // the statement that made it ("": not kept)
  };
  // The object called `name` (lower case; names compared ignoring ASCII
  // case), if there is one. Throws SqlError.
  virtual std::optional<SchemaObject> schemaObject(const std::string &name) = 0;
  // The names of the triggers on the object called `name` (as above).
  // Throws SqlError.
  virtual std::vector<std::string> triggersOn(const std::string &name) = 0;

  // State another part of the engine keeps for this connection (the
  // counted order index's cache); it lives as long as the connection.
  std::shared_ptr<void> &attachment() { return attachment_; }
  // What the writes of an open write batch (write_batch.h) keep in memory
  // instead of reading or writing it in the file each time, nobody else
  // writing meanwhile: the record writes counted and the last record id
  // given, which its end writes to te_meta (table_meta.h), and the highest
  // physical key given to a record (physical_order.h).
  struct BatchNotes {
    bool open = false;
    int64_t changes = 0;
    int64_t lastId = 0;     // 0: none given yet
    bool seqKnown = false;  // lastSeq read from the table
    std::string lastSeq;    // "" : the table had no records
    // The writes begun now change the table by one statement at most
    // (OneStatementWrite, write_batch.h).
    bool oneStatementWrite = false;
  };
  BatchNotes &batchNotes() { return batchNotes_; }
  // Rolls back the open transaction, if any. Never throws. On SQLite it
  // uses the statement prepared when the connection was opened: no parsing
  // and no allocation of the engine's own, so it works when memory has run
  // out. Gives 0 when no transaction is open afterwards, else the
  // backend's code (SQLite's: out of memory, say); such a transaction stays
  // open until the next rollback, which the next Transaction makes before
  // it begins.
  virtual int rollbackNow() noexcept = 0;
  // True while a transaction that a rollback could not end is open.
  bool rollbackPending() const { return rollbackPending_; }
  // Has `follower(arg)` called after every commit of a write Transaction
  // on this connection (null: none). It must not throw.
  void followCommits(void (*follower)(void *), void *arg) {
    commitFollower_ = follower;
    commitFollowerArg_ = arg;
  }
  // Makes the Transactions begun from now on savepoints of `nest` (null:
  // transactions of their own again).
  void nestTransactions(TransactionNest *nest) { nest_ = nest; }
  // Has the connection keep its read transactions open between operations
  // through `snapshot` (held_snapshot.h; null: never). Read transactions
  // then go on in the held one while it is the newest snapshot; a write
  // transaction, and a statement run outside any transaction, end it
  // first.
  void holdReadsWith(HeldSnapshot *snapshot) { held_ = snapshot; }

 protected:
  TableDatabase() = default;
  // Records whether a rollback left a transaction open.
  void setRollbackPending(bool pending) { rollbackPending_ = pending; }
  // Ends the held snapshot before a statement outside any transaction.
  void endHeldOutsideTransactions() noexcept;
  // Frees the cached statements; a backend does so before it closes.
  void dropStatements() noexcept { cache_.clear(); }

 private:
  friend class Query;
  friend class Transaction;
  // Prepares `sql` on the backend: for the cache (keep), or for one use
  // while the cached statement of the same text is in use. Throws SqlError.
  virtual std::unique_ptr<Statement> prepare(const std::string &sql, bool keep) = 0;
  // Begins, commits a transaction of the backend's own. Throw SqlError.
  virtual void begin(TxKind kind) = 0;
  virtual void commit() = 0;
  // Ends the transaction an earlier rollback left open; throws SqlError
  // when that still fails.
  virtual void finishPendingRollback() = 0;

  bool rollbackPending_ = false;
  void (*commitFollower_)(void *) = nullptr;
  void *commitFollowerArg_ = nullptr;
  TransactionNest *nest_ = nullptr;
  std::shared_ptr<void> attachment_;
  BatchNotes batchNotes_;
  HeldSnapshot *held_ = nullptr;
  bool inTransactionObject_ = false;  // a Transaction is open on it
  uint64_t transactionsBegun_ = 0;
  int64_t rowsAtWriteBegin_ = 0;
  bool olderAllowed_ = false;
  friend class OlderSnapshotAllowed;
  // The statements kept by their text, each used by one Query at a time.
  struct Cached {
    std::unique_ptr<Statement> statement;
    bool inUse = false;
  };
  std::unordered_map<std::string, Cached> cache_;
};

// The operations' name for a connection to the table database.
using Connection = TableDatabase;

// A statement borrowed from a connection's cache for one use: bind, step,
// read columns. Reset when it goes out of scope. Throws SqlError.
class Query {
 public:
  Query(TableDatabase &connection, const std::string &sql);
  ~Query();
  Query(const Query &) = delete;
  Query &operator=(const Query &) = delete;

  // Binders take 1-based parameter numbers and return *this.
  Query &bind(int index, const SqlValue &value);
  Query &bindInteger(int index, int64_t value);
  Query &bindReal(int index, double value);
  Query &bindText(int index, std::string_view value);
  Query &bindBlob(int index, std::string_view value);
  Query &bindNull(int index);

  // Steps once: true when a row is ready.
  bool next() { return statement_->step(); }
  // Steps to the end, ignoring rows.
  void run();
  // The same by the time the connection's next statement with an answer
  // (or its commit) runs, for a write whose answer nobody reads: on the
  // server it costs no round trip of its own (Statement::runLater).
  void runLater() { statement_->runLater(); }
  // Runs an INSERT (written with the connection's returning() clause) to
  // its end and gives the id of the row it made.
  int64_t insertedId() { return statement_->insertedId(); }

  // The number of columns of the statement's rows, and their names (on
  // the server once it has run: after the first next()).
  int columnCount() const { return statement_->columnCount(); }
  std::string columnName(int column) const { return statement_->columnName(column); }
  bool isNull(int column) const;
  int64_t integer(int column) const { return statement_->integer(column); }
  double real(int column) const { return statement_->real(column); }
  std::string text(int column) const { return statement_->text(column); }
  std::string blob(int column) const { return statement_->blob(column); }
  SqlValue value(int column) const;
  // The same into `into`, whose storage is reused (no allocation when its
  // bytes have room).
  void readValue(int column, SqlValue &into) const { statement_->readValue(column, into); }

 private:
  Statement *statement_ = nullptr;
  TableDatabase::Cached *cached_ = nullptr;  // null: a statement of its own
  std::unique_ptr<Statement> own_;
};

// A transaction: on SQLite BEGIN for reads, BEGIN IMMEDIATE for writes
// (which takes the write lock at once, so a write never fails half-way for
// want of it); on the server see server_database.h. It first ends a
// transaction an earlier rollback left open (throwing SqlError when that
// still fails). Rolls back when it ends uncommitted; rolling back never
// throws. Throws SqlError. While a nest is set on the connection, it is
// one of the nest's savepoints instead. On a connection that holds reads
// (holdReadsWith), a read goes on in the held snapshot while that is the
// newest, and its commit keeps it open; a write ends it first.
class Transaction {
 public:
  Transaction(TableDatabase &connection, TxKind kind);
  ~Transaction();
  Transaction(const Transaction &) = delete;
  Transaction &operator=(const Transaction &) = delete;
  void commit();
  void rollback() noexcept;

 private:
  void closed() noexcept;
  TableDatabase &connection_;
  TransactionNest *nest_;
  TxKind kind_;
  bool open_ = true;
};

// Lets the read transactions begun while it lives on `connection` go on
// in an older held snapshot (TableDatabase::olderSnapshotAllowed): for
// operations whose every read of a record value calls checkRecordCurrent
// and which read nothing else a value-only change alters.
class OlderSnapshotAllowed {
 public:
  explicit OlderSnapshotAllowed(TableDatabase &connection, bool allowed = true)
      : connection_(connection), before_(connection.olderAllowed_) {
    connection.olderAllowed_ = allowed;
  }
  ~OlderSnapshotAllowed() { connection_.olderAllowed_ = before_; }
  OlderSnapshotAllowed(const OlderSnapshotAllowed &) = delete;
  OlderSnapshotAllowed &operator=(const OlderSnapshotAllowed &) = delete;

 private:
  TableDatabase &connection_;
  bool before_;
};

}  // namespace te
