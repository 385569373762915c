// sqlite_util.h: the engine's SQLite helpers: SQL values, a connection that
// keeps its prepared statements, queries that reset themselves, transactions
// that roll back unless committed, and the engine result code of an SQLite
// failure.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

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

// An SQLite failure; code() is SQLite's extended result code.
class SqlError : public std::runtime_error {
 public:
  SqlError(int code, const std::string &what) : std::runtime_error(what), code_(code) {}
  int code() const { return code_; }
  // True for SQLITE_BUSY and SQLITE_LOCKED: another connection holds the file.
  bool busy() const;

 private:
  int code_;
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

// One SQLite connection with a cache of prepared statements. Not copyable.
class Connection {
 public:
  // Opens the database file `path` (create: make it when missing), with the
  // extended result codes, a busy timeout of busyTimeoutMs and the schema
  // hardened against foreign files (no triggers or views run, defensive
  // mode). Throws SqlError.
  static std::unique_ptr<Connection> open(const std::string &path, bool create, int busyTimeoutMs);
  ~Connection();
  Connection(const Connection &) = delete;
  Connection &operator=(const Connection &) = delete;

  sqlite3 *raw() const { return db_; }
  // Runs SQL text without parameters and ignores its rows. Throws SqlError.
  void execute(const char *sql);
  // Runs a PRAGMA (or other statement) and gives the text of its first
  // column in its first row ("" when it has none). Throws SqlError.
  std::string firstText(const char *sql);
  // The rowid of the last row this connection inserted.
  int64_t lastInsertId() const;
  // True while a transaction is open on this connection (a read
  // transaction held between operations, held_snapshot.h, counts only
  // while an operation's Transaction goes on in it).
  bool inTransaction() const;
  // True while SQLite has a transaction open, held ones included.
  bool transactionOpen() const;
  // State another part of the engine keeps for this connection (the
  // counted order index's cache); it lives as long as the connection.
  std::shared_ptr<void> &attachment() { return attachment_; }
  // Rolls back the open transaction, if any, with the statement prepared
  // when the connection was opened: no parsing and no allocation of the
  // engine's own, so it works when memory has run out. Never throws.
  // Gives SQLITE_OK when no transaction is open afterwards, else SQLite's
  // code (out of memory, say); such a transaction stays open until the
  // next rollback, which the next Transaction makes before it begins.
  int rollbackNow() noexcept;
  // True while a transaction that a rollback could not end is open.
  bool rollbackPending() const { return rollbackPending_; }
  // Has `follower(arg)` called after every commit a Transaction makes on
  // this connection (null: none). It must not throw.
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

 private:
  friend class Query;
  friend class Transaction;
  explicit Connection(sqlite3 *db) : db_(db) {}
  struct Cached {
    sqlite3_stmt *statement = nullptr;
    bool inUse = false;
  };
  sqlite3 *db_;
  sqlite3_stmt *rollback_ = nullptr;
  bool rollbackPending_ = false;
  void (*commitFollower_)(void *) = nullptr;
  void *commitFollowerArg_ = nullptr;
  TransactionNest *nest_ = nullptr;
  std::unordered_map<std::string, Cached> cache_;
  std::shared_ptr<void> attachment_;
  HeldSnapshot *held_ = nullptr;
  bool inTransactionObject_ = false;  // a Transaction is open on it
  // Ends the held snapshot before a statement outside any transaction.
  void endHeldOutsideTransactions() noexcept;
};

// A statement borrowed from a connection's cache for one use: bind, step,
// read columns. Reset when it goes out of scope. Throws SqlError.
class Query {
 public:
  Query(Connection &connection, const std::string &sql);
  ~Query();
  Query(const Query &) = delete;
  Query &operator=(const Query &) = delete;

  // Binders take 1-based parameter numbers and return *this.
  Query &bind(int index, const SqlValue &value);
  Query &bindInteger(int index, int64_t value);
  Query &bindReal(int index, double value);
  Query &bindText(int index, std::string_view value);
  Query &bindNull(int index);

  // Steps once: true when a row is ready.
  bool next();
  // Steps to the end, ignoring rows.
  void run();

  // The number of columns of the statement's rows.
  int columnCount() const;
  bool isNull(int column) const;
  int64_t integer(int column) const;
  double real(int column) const;
  std::string text(int column) const;
  std::string blob(int column) const;
  SqlValue value(int column) const;
  // The same into `into`, whose storage is reused (no allocation when its
  // bytes have room).
  void readValue(int column, SqlValue &into) const;

 private:
  Connection &connection_;
  sqlite3_stmt *statement_ = nullptr;
  Connection::Cached *cached_ = nullptr;  // null: a private statement, finalized here
};

enum class TxKind : uint8_t { Read, Write };

// A transaction: BEGIN for reads, BEGIN IMMEDIATE for writes (which takes
// the write lock at once, so a write never fails half-way for want of it).
// It first ends a transaction an earlier rollback left open (throwing
// SqlError when that still fails). Rolls back when it ends uncommitted;
// rolling back never throws. Throws SqlError. While a nest is set on the
// connection, it is one of the nest's savepoints instead. On a connection
// that holds reads (holdReadsWith), a read goes on in the held snapshot
// while that is the newest, and its commit keeps it open; a write ends it
// first.
class Transaction {
 public:
  Transaction(Connection &connection, TxKind kind);
  ~Transaction();
  Transaction(const Transaction &) = delete;
  Transaction &operator=(const Transaction &) = delete;
  void commit();
  void rollback() noexcept;

 private:
  void closed() noexcept;
  Connection &connection_;
  TransactionNest *nest_;
  TxKind kind_;
  bool open_ = true;
};

}  // namespace te
