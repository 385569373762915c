// server_database.cc: the table database on a PostgreSQL server, through
// libpq's C API.
#include "server_database.h"

#include <libpq-fe.h>
#include <sqlite3.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "result_codes.h"
#include "server_errors.h"
#include "server_sql.h"
#include "server_wire.h"

namespace te {

namespace {
// Type numbers of the server's built-in types (pg_type.oid), which are fixed.
constexpr Oid kBool = 16, kBytea = 17, kInt8 = 20, kInt2 = 21, kInt4 = 23, kOid = 26, kFloat4 = 700,
              kFloat8 = 701, kNumeric = 1700;

// The engine's type for a value of the server's type `type`, whose text
// is `text` (a numeric is an integer when it has neither point nor
// exponent, as SQLite's sums of integers are).
SqlValue::Type valueType(Oid type, const char *text) {
  switch (type) {
    case kBool:
    case kInt8:
    case kInt2:
    case kInt4:
    case kOid:
      return SqlValue::Type::Integer;
    case kFloat4:
    case kFloat8:
      return SqlValue::Type::Real;
    case kNumeric:
      return std::strpbrk(text, ".eEN") ? SqlValue::Type::Real : SqlValue::Type::Integer;
    case kBytea:
      return SqlValue::Type::Blob;
    default:
      return SqlValue::Type::Text;
  }
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes of a bytea in the server's text form ("\x" and hex digits, or
// the older escaped form).
std::string byteaBytes(const char *text, size_t size) {
  if (size >= 2 && text[0] == '\\' && text[1] == 'x') {
    std::string bytes;
    bytes.reserve((size - 2) / 2);
    for (size_t i = 2; i + 1 < size; i += 2)
      bytes += static_cast<char>(hexDigit(text[i]) << 4 | hexDigit(text[i + 1]));
    return bytes;
  }
  size_t length = 0;
  unsigned char *bytes = PQunescapeBytea(reinterpret_cast<const unsigned char *>(text), &length);
  if (!bytes) throw SqlError(SQLITE_NOMEM, "no memory for a blob from the server");
  std::string out(reinterpret_cast<const char *>(bytes), length);
  PQfreemem(bytes);
  return out;
}

// The server's text for a real: the shortest that reads back as the same
// value, and the server's names for the values that are not numbers.
std::string realText(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  char text[32];
  auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

void dropNotice(void *, const char *) {}

bool succeeded(const PGresult *result) {
  ExecStatusType status = PQresultStatus(result);
  return result && (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK);
}

// Runs SQL text without parameters; throws SqlError when it fails.
void runOrThrow(ServerWire &wire, const char *sql) {
  Result result = wire.runText(sql);
  if (!succeeded(result.get())) throw serverFailure(wire.connection(), result.get());
}

// The table's data version: the newest entry of the counted index's
// change log and the change count.
constexpr const char *kDataVersion =
    "SELECT coalesce((SELECT max(seq) FROM te_order_log), 0), "
    "coalesce((SELECT value FROM te_meta WHERE key = 'changes'), 0)";
// The same with a try of a read gate: the shared transaction lock of the
// key given, taken when no other session holds it exclusive.
constexpr const char *kDataVersionGated =
    "SELECT coalesce((SELECT max(seq) FROM te_order_log), 0), "
    "coalesce((SELECT value FROM te_meta WHERE key = 'changes'), 0), "
    "pg_try_advisory_xact_lock_shared($1::bigint)";
// The names they are prepared under, once per connection (the engine's
// other statements are named te and a number).
constexpr const char *kDataVersionName = "te_version";
constexpr const char *kDataVersionGatedName = "te_version_gated";

// True when a row of kDataVersionGated took the gate.
bool gateTaken(const PGresult *row) {
  return PQntuples(row) == 1 && PQnfields(row) == 3 && PQgetvalue(row, 0, 2)[0] == 't';
}

// The data version in a row of kDataVersion's two columns.
int64_t dataVersionOf(const PGresult *row) {
  if (PQntuples(row) < 1 || PQnfields(row) < 2) return 0;
  auto column = [&](int at) {
    return static_cast<uint64_t>(std::strtoll(PQgetvalue(row, 0, at), nullptr, 10));
  };
  // Both only grow, so the pair never comes back to a value it had.
  return static_cast<int64_t>(column(0) << 32 ^ column(1));
}

// What a connection does around each statement it runs: it sends what a
// read's beginning holds back with the statement, and checks its answer.
class StatementHooks {
 public:
  virtual void beforeStatement() = 0;
  virtual void afterStatement() = 0;

 protected:
  ~StatementHooks() = default;
};

// One statement on the server: a prepared one of the connection (named),
// or a private one run with its text (unnamed) while the prepared one is in
// use. Its parameters are kept until it runs; its rows come back whole.
class ServerStatement final : public Statement {
 public:
  ServerStatement(ServerWire &wire, StatementHooks &hooks, std::string name, ServerSql sql)
      : wire_(wire), hooks_(hooks), name_(std::move(name)), sql_(std::move(sql)) {
    size_t count = static_cast<size_t>(sql_.parameters);
    values_.resize(count);
    null_.assign(count, true);
    binary_.assign(count, 0);
  }

  void bindNull(int index) override {
    slot(index).clear();
    null_[index - 1] = true;
  }
  void bindInteger(int index, int64_t value) override { setText(index, std::to_string(value)); }
  void bindReal(int index, double value) override { setText(index, realText(value)); }
  void bindText(int index, std::string_view value) override {
    // Text goes to the server as a C string.
    if (value.find('\0') != std::string_view::npos)
      throw SqlError(SQLITE_MISMATCH, "text for the server holds a zero byte");
    setText(index, std::string(value));
  }
  void bindBlob(int index, std::string_view value) override {
    slot(index).assign(value);
    null_[index - 1] = false;
    binary_[index - 1] = 1;
  }

  bool step() override {
    if (!result_) execute();
    if (row_ + 1 >= PQntuples(result_.get())) {
      row_ = PQntuples(result_.get());
      return false;
    }
    ++row_;
    return true;
  }
  int columnCount() const override { return result_ ? PQnfields(result_.get()) : 0; }
  std::string columnName(int column) const override {
    const char *name = result_ ? PQfname(result_.get(), column) : nullptr;
    return name ? name : "";
  }
  SqlValue::Type columnType(int column) const override {
    if (!onRow(column) || PQgetisnull(result_.get(), row_, column)) return SqlValue::Type::Null;
    return valueType(PQftype(result_.get(), column), PQgetvalue(result_.get(), row_, column));
  }
  int64_t integer(int column) const override {
    if (!onRow(column)) return 0;
    const char *text = PQgetvalue(result_.get(), row_, column);
    switch (PQftype(result_.get(), column)) {
      case kBool:
        return text[0] == 't';
      case kFloat4:
      case kFloat8:
      case kNumeric:
        return static_cast<int64_t>(std::strtod(text, nullptr));
      default:
        return std::strtoll(text, nullptr, 10);
    }
  }
  double real(int column) const override {
    if (!onRow(column)) return 0;
    const char *text = PQgetvalue(result_.get(), row_, column);
    if (PQftype(result_.get(), column) == kBool) return text[0] == 't';
    return std::strtod(text, nullptr);
  }
  std::string text(int column) const override {
    if (!onRow(column)) return {};
    if (PQftype(result_.get(), column) == kBytea) return blob(column);
    if (PQftype(result_.get(), column) == kBool)
      return PQgetvalue(result_.get(), row_, column)[0] == 't' ? "1" : "0";
    return std::string(PQgetvalue(result_.get(), row_, column),
                       static_cast<size_t>(PQgetlength(result_.get(), row_, column)));
  }
  std::string blob(int column) const override {
    if (!onRow(column)) return {};
    const char *bytes = PQgetvalue(result_.get(), row_, column);
    size_t size = static_cast<size_t>(PQgetlength(result_.get(), row_, column));
    if (PQftype(result_.get(), column) == kBytea) return byteaBytes(bytes, size);
    return std::string(bytes, size);
  }
  void readValue(int column, SqlValue &into) const override {
    into.type = columnType(column);
    into.integer = into.type == SqlValue::Type::Integer ? integer(column) : 0;
    into.real = into.type == SqlValue::Type::Real ? real(column) : 0;
    into.bytes.clear();
    if (into.type == SqlValue::Type::Text) into.bytes = text(column);
    if (into.type == SqlValue::Type::Blob) into.bytes = blob(column);
  }
  void runLater() override { wire_.holdStatement(name_, sql_.text, values_, null_, binary_); }
  int64_t insertedId() override {
    if (!step()) throw SqlError(SQLITE_MISUSE, "the insert gave no id (no RETURNING?)");
    int64_t id = integer(0);
    while (step()) {
    }
    return id;
  }
  void reset() noexcept override {
    result_.reset();
    row_ = -1;
    for (size_t i = 0; i < values_.size(); ++i) {
      values_[i].clear();
      null_[i] = true;
      binary_[i] = 0;
    }
  }

 private:
  std::string &slot(int index) {
    if (index < 1 || index > sql_.parameters)
      throw SqlError(SQLITE_RANGE, "no parameter " + std::to_string(index) + " in the statement");
    return values_[static_cast<size_t>(index - 1)];
  }
  void setText(int index, std::string text) {
    slot(index) = std::move(text);
    null_[index - 1] = false;
    binary_[index - 1] = 0;
  }
  bool onRow(int column) const {
    return result_ && row_ >= 0 && row_ < PQntuples(result_.get()) && column >= 0 &&
           column < PQnfields(result_.get());
  }
  // Runs the statement with its parameters; throws SqlError when it fails.
  void execute() {
    std::vector<const char *> values(values_.size());
    std::vector<int> lengths(values_.size());
    for (size_t i = 0; i < values_.size(); ++i) {
      values[i] = null_[i] ? nullptr : values_[i].c_str();
      lengths[i] = static_cast<int>(values_[i].size());
    }
    int count = sql_.parameters;
    hooks_.beforeStatement();
    Result owned =
        wire_.run(name_, sql_.text, count, values.data(), lengths.data(), binary_.data());
    if (!succeeded(owned.get())) throw serverFailure(wire_.connection(), owned.get());
    hooks_.afterStatement();
    result_ = std::move(owned);
    row_ = -1;
  }

  ServerWire &wire_;
  StatementHooks &hooks_;
  std::string name_;
  ServerSql sql_;
  std::vector<std::string> values_;
  std::vector<bool> null_;
  std::vector<int> binary_;
  Result result_{nullptr, PQclear};
  int row_ = -1;
};

// What a read transaction's beginning sends with its first statement (its
// look at the data version, and a try of the table's read gate) and what
// that answer must show.
struct ReadBeginning {
  bool wanted = false;  // the look goes with the first statement
  bool sent = false;
  int64_t gate = 0;  // the read gate's key tried (0: none)
  // The data version the transaction's reads went on with unasked.
  std::optional<int64_t> assumed;
  Result answer{nullptr, PQclear};
  bool checked = false;  // the answer was checked

  void reset() {
    wanted = sent = checked = false;
    gate = 0;
    assumed.reset();
    answer.reset();
  }
};

class ServerDatabase final : public TableDatabase, public StatementHooks {
 public:
  explicit ServerDatabase(PGconn *connection) : connection_(connection) {}
  ~ServerDatabase() override {
    dropStatements();
    PQfinish(connection_);
  }

  sqlite3 *raw() const override { return nullptr; }
  void execute(const char *sql) override {
    endHeldOutsideTransactions();
    runOrThrow(wire_, sql);
  }
  bool transactionOpen() const override {
    // A transaction whose BEGIN waits for its first statement is open; one
    // whose COMMIT's answer is still due is not.
    if (wire_.holdingBegin()) return true;
    if (wire_.answerDue() || wire_.broken()) return false;
    PGTransactionStatusType status = PQtransactionStatus(connection_);
    return status == PQTRANS_INTRANS || status == PQTRANS_INERROR || status == PQTRANS_ACTIVE;
  }
  std::string returning(const char *column) const override {
    return std::string(" RETURNING ") + column;
  }
  std::string sqlType(SqlValue::Type type) const override {
    switch (type) {
      case SqlValue::Type::Integer:
        return "bigint";
      case SqlValue::Type::Real:
        return "double precision";
      case SqlValue::Type::Text:
        // Compared and ordered by its bytes, as SQLite's text is.
        return "text COLLATE \"C\"";
      default:
        return "bytea";
    }
  }
  std::string integerKey(bool generated) const override {
    return generated ? "bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY" : "bigint PRIMARY KEY";
  }
  std::string withoutRowid() const override { return {}; }
  std::string metaColumn(SqlValue::Type type) const override {
    switch (type) {
      case SqlValue::Type::Integer:
        return "value";
      case SqlValue::Type::Real:
        return "real_value";
      case SqlValue::Type::Text:
        return "text_value";
      default:
        return "blob_value";
    }
  }
  std::string nullsOrder(bool descending) const override {
    return descending ? " NULLS LAST" : " NULLS FIRST";
  }
  // The text's column type compares bytes, so lower() folds ASCII only, as
  // SQLite's NOCASE does. A value compared with it is folded in the same
  // collation: in the database's own, lower() would fold other letters too.
  std::string noCase(const std::string &column) const override { return "lower(" + column + ")"; }
  std::string noCaseParameter() const override { return "lower(CAST(? AS text) COLLATE \"C\")"; }
  std::string greatest() const override { return "GREATEST"; }
  std::string idRows() const override { return "unnest(?::bigint[]) AS ids(value)"; }
  std::string idList(const std::vector<int64_t> &ids) const override { return serverArray(ids); }
  int64_t dataVersion() override {
    // Every commit that changes what a reader caches moves the change
    // counter (a record written) or the change log (blocks or indexes
    // rebuilt). Own commits move it too, and the log tells them apart. A
    // read transaction looked at it with its BEGIN, in its snapshot.
    if (beginning_.answer && transactionOpen()) return dataVersionOf(beginning_.answer.get());
    Query query(*this, kDataVersion);
    if (!query.next()) return 0;
    versionAsked_ = true;
    latestVersion_ = static_cast<int64_t>(static_cast<uint64_t>(query.integer(0)) << 32 ^
                                          static_cast<uint64_t>(query.integer(1)));
    return *latestVersion_;
  }
  bool tryReadGate(int64_t key) override {
    if (kind_ != TxKind::Read || !wire_.holding() || beginning_.sent) return false;
    beginning_.gate = key;
    beginning_.wanted = true;
    return true;
  }
  bool assumeDataVersion(int64_t version) override {
    if (kind_ != TxKind::Read || !olderSnapshotAllowed() || !transactionOpen() ||
        beginning_.answer || latestVersion_ != version)
      return false;
    beginning_.wanted = true;
    beginning_.assumed = version;
    return true;
  }
  std::optional<int64_t> newestLoggedChange() const override {
    if (!beginning_.answer || !transactionOpen() || PQntuples(beginning_.answer.get()) < 1)
      return std::nullopt;
    return std::strtoll(PQgetvalue(beginning_.answer.get(), 0, 0), nullptr, 10);
  }
  std::optional<int64_t> lastReadVersion() const override { return lastReadVersion_; }
  int64_t schemaVersion() override { return 0; }
  std::optional<TxKind> openTransaction() const override {
    if (!transactionOpen()) return std::nullopt;
    return kind_;
  }
  void followRollbacks(void (*follower)(void *), void *arg) override {
    rollbackFollower_ = follower;
    rollbackFollowerArg_ = arg;
  }
  void runHeldNow() override { wire_.flushHeld(); }
  void writeLocksAsked() override {
    // Under the write's locks no other write commits: the version looked
    // at right after them holds for the whole transaction.
    if (!versionAsked_ || kind_ != TxKind::Write || !transactionOpen() || beginning_.sent) return;
    wire_.hold(kDataVersion, &beginning_.answer, true);
    beginning_.sent = true;
  }
  bool takesPragmas() const override { return false; }
  bool typedColumns() const override { return true; }
  bool connectionLost() const override {
    return PQstatus(connection_) == CONNECTION_BAD || wire_.broken();
  }
  std::optional<SchemaObject> schemaObject(const std::string &name) override {
    Query query(*this,
                "SELECT CASE c.relkind WHEN 'v' THEN 'view' WHEN 'r' THEN 'table' "
                "WHEN 'p' THEN 'table' WHEN 'i' THEN 'index' ELSE 'other' END "
                "FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n "
                "ON n.oid = c.relnamespace WHERE n.nspname = current_schema() "
                "AND lower(c.relname) = ?");
    query.bindText(1, name);
    if (!query.next()) return std::nullopt;
    // The server keeps its own reading of a view, never the statement.
    return SchemaObject{query.text(0), ""};
  }
  // Only the engine's role writes a table's schema on the server, and the
  // engine makes no triggers there.
  std::vector<std::string> triggersOn(const std::string &) override { return {}; }
  bool hasTable(const std::string &name) override {
    // Tables of the schema the connection works in (the first on its path).
    return Query(*this,
                 "SELECT 1 FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n "
                 "ON n.oid = c.relnamespace WHERE n.nspname = current_schema() "
                 "AND c.relname = ? AND c.relkind IN ('r', 'p')")
        .bindText(1, name)
        .next();
  }
  int rollbackNow() noexcept override {
    // A connection that is gone has no transaction: the server rolled it
    // back when the session ended.
    beginning_.reset();
    const bool begunHere = wire_.holdingBegin();  // nothing of it reached the server
    wire_.dropHeld();
    if (begunHere) rolledBack();
    wire_.settle();
    if (transactionOpen()) {
      try {
        wire_.runText("ROLLBACK");
      } catch (const SqlError &) {
        // The connection is gone: the server rolled back.
      }
      rolledBack();
    }
    setRollbackPending(transactionOpen());
    return rollbackPending() ? SQLITE_ERROR : SQLITE_OK;
  }

 private:
  std::unique_ptr<Statement> prepare(const std::string &sql, bool keep) override {
    ServerSql numbered = numberedPlaceholders(sql);
    // One for a single use runs with its text, unnamed.
    if (!keep) return std::make_unique<ServerStatement>(wire_, *this, "", std::move(numbered));
    wire_.settle();
    std::string name = "te" + std::to_string(++prepared_);
    prepareNamed(name.c_str(), numbered.text.c_str(), numbered.parameters);
    return std::make_unique<ServerStatement>(wire_, *this, name, std::move(numbered));
  }
  // Prepares `text` as `name` on the connection. Throws SqlError.
  void prepareNamed(const char *name, const char *text, int parameters) {
    wire_.settle();
    Result result(PQprepare(connection_, name, text, parameters, nullptr), PQclear);
    if (!succeeded(result.get())) throw serverFailure(connection_, result.get());
  }
  // A read's look at the data version (and its try of the read gate) goes
  // ahead of its first statement, in the same round trip.
  void beforeStatement() override {
    if (!beginning_.wanted || beginning_.sent) return;
    const bool gated = beginning_.gate != 0;
    bool &prepared = gated ? gatedPrepared_ : versionPrepared_;
    if (!prepared) {
      prepareNamed(gated ? kDataVersionGatedName : kDataVersionName,
                   gated ? kDataVersionGated : kDataVersion, gated ? 1 : 0);
      prepared = true;
    }
    std::vector<std::string> values;
    if (gated) values.push_back(std::to_string(beginning_.gate));
    wire_.holdPrepared(gated ? kDataVersionGatedName : kDataVersionName, std::move(values),
                       &beginning_.answer);
    beginning_.sent = true;
  }
  // Once the beginning's answer is in: a read gate another session holds,
  // or a data version other than the one the reads went on with, make the
  // read run again (ReadGateClosed, OlderSnapshotHit).
  void afterStatement() override {
    if (!beginning_.sent || beginning_.checked || !beginning_.answer) return;
    beginning_.checked = true;
    latestVersion_ = dataVersionOf(beginning_.answer.get());
    if (beginning_.gate != 0 && !gateTaken(beginning_.answer.get())) throw ReadGateClosed{};
    if (beginning_.assumed && *beginning_.assumed != *latestVersion_) throw OlderSnapshotHit{};
  }
  // BEGIN goes with the transaction's first statement; on a table's
  // connection (one that has asked for its data version) a read's snapshot
  // starts with its look at the data version, which goes along too. A
  // connection known lost fails at once, as a BEGIN sent would.
  void begin(TxKind kind) override {
    if (PQstatus(connection_) == CONNECTION_BAD) throw connectionFailure(connection_);
    if (wire_.broken()) throw connectionBroken(connection_);
    kind_ = kind;
    beginning_.reset();
    lastReadVersion_.reset();
    wire_.hold(kind == TxKind::Write ? "BEGIN ISOLATION LEVEL READ COMMITTED"
                                     : "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY",
               nullptr, true);
    beginning_.wanted = kind == TxKind::Read && versionAsked_;
  }
  void commit() override {
    // Reads that went on with a data version unasked, and ran nothing on
    // the server, learn it now (one round trip).
    if (kind_ == TxKind::Read && beginning_.assumed && !beginning_.checked) dataVersion();
    if (beginning_.answer && kind_ == TxKind::Read)
      lastReadVersion_ = dataVersionOf(beginning_.answer.get());
    beginning_.reset();
    // This session's write moves the data version.
    if (kind_ == TxKind::Write) latestVersion_.reset();
    if (wire_.onlyBeginHeld()) {
      wire_.dropHeld();  // nothing ran in it: nothing to commit
      return;
    }
    // Nothing of the transaction reached the server's commit.
    if (connectionLost()) throw connectionFailure(connection_);
    // A read that went well has nothing to lose: its COMMIT goes without
    // waiting (the server ends its snapshot and its locks on receipt).
    if (kind_ == TxKind::Read && !wire_.holding() &&
        PQtransactionStatus(wire_.connection()) == PQTRANS_INTRANS) {
      wire_.sendUnanswered("COMMIT");
      return;
    }
    Result result = commitWithHeld();
    if (!succeeded(result.get())) {
      SqlError failure = serverFailure(connection_, result.get());
      if (failure.lost()) throw commitOutcomeUnknown(connection_);
      throw failure;
    }
    // The server answers a COMMIT of a failed transaction by rolling it back.
    if (std::strcmp(PQcmdStatus(result.get()), "ROLLBACK") == 0) {
      rolledBack();
      throw SqlError(SQLITE_ABORT, "the transaction was rolled back: a statement in it failed");
    }
  }
  // Sends the COMMIT after the statements held back, in one round trip,
  // and gives its answer. A held statement's failure is thrown as it is
  // (the server then ran nothing after it, the COMMIT neither); a
  // connection lost on the way may have taken the server's answer with
  // it, after the commit was made or before.
  Result commitWithHeld() {
    try {
      return wire_.run("", "COMMIT", 0, nullptr, nullptr, nullptr);
    } catch (const SqlError &failure) {
      if (failure.lost()) throw commitOutcomeUnknown(connection_);
      throw;
    }
  }
  void finishPendingRollback() override {
    if (rollbackNow() != SQLITE_OK) throw connectionFailure(connection_);
  }

  void rolledBack() noexcept {
    if (rollbackFollower_) rollbackFollower_(rollbackFollowerArg_);
  }

  PGconn *connection_;
  ServerWire wire_{connection_};
  // The open read transaction's beginning; its answer holds the data
  // version its snapshot holds.
  ReadBeginning beginning_;
  std::optional<int64_t> lastReadVersion_;  // of the last read committed
  // The newest data version the connection saw (none after its own write).
  std::optional<int64_t> latestVersion_;
  bool versionAsked_ = false;  // the connection works in a table
  bool versionPrepared_ = false, gatedPrepared_ = false;
  int64_t prepared_ = 0;
  TxKind kind_ = TxKind::Read;
  void (*rollbackFollower_)(void *) = nullptr;
  void *rollbackFollowerArg_ = nullptr;
};

// The value of `keyword` written in a connection string, "" when none is.
std::string valueIn(PQconninfoOption *options, const char *keyword) {
  for (PQconninfoOption *option = options; option && option->keyword; ++option)
    if (std::strcmp(option->keyword, keyword) == 0 && option->val) return option->val;
  return "";
}

// How long a connection may take to be made when the string does not say:
// a server that went away makes a call fail after this, not after the
// system's minutes of retries.
constexpr const char *kDefaultConnectSeconds = "10";

// Connects with `server`, whose own connect_timeout (or the default)
// bounds the wait.
PGconn *connectBounded(const std::string &server, bool timeoutGiven) {
  if (timeoutGiven) return PQconnectdb(server.c_str());
  // libpq reads `dbname` as the whole connection string (expanded), and
  // the settings before it as defaults for what the string leaves out.
  const char *keywords[] = {"connect_timeout", "dbname", nullptr};
  const char *values[] = {kDefaultConnectSeconds, server.c_str(), nullptr};
  return PQconnectdbParams(keywords, values, 1);
}

// libpq's message about a failed connection, without `secret` in it.
std::string withoutSecret(std::string message, const std::string &secret) {
  if (secret.empty()) return message;
  for (size_t at = message.find(secret); at != std::string::npos; at = message.find(secret, at))
    message.replace(at, secret.size(), "***");
  return message;
}
}  // namespace

std::unique_ptr<TableDatabase> openServerDatabase(const std::string &server) {
  char *parseError = nullptr;
  PQconninfoOption *options = PQconninfoParse(server.c_str(), &parseError);
  // libpq's own words would quote the part of the string it could not read.
  PQfreemem(parseError);
  if (!options)
    throw SqlError(SQLITE_CANTOPEN,
                   "the server's connection string cannot be read: write it as libpq's "
                   "keyword=value pairs or service=NAME");
  std::string password = valueIn(options, "password");
  bool timeoutGiven = !valueIn(options, "connect_timeout").empty();
  PQconninfoFree(options);
  PGconn *connection = connectBounded(server, timeoutGiven);
  if (!connection) throw SqlError(SQLITE_NOMEM, "no memory to connect to the server");
  if (PQstatus(connection) != CONNECTION_OK) {
    std::string message = withoutSecret(oneLine(PQerrorMessage(connection)), password);
    PQfinish(connection);
    throw connectRefused(message);
  }
  PQsetNoticeProcessor(connection, dropNotice, nullptr);
  // The engine's text is bytes (alpha values hold whatever bytes a program
  // puts), and the server's text holds characters: with Latin-1 on the
  // wire each byte is one character, the first 256 of Unicode, so every
  // text but one with a NUL byte goes to the server and back unchanged.
  // In the UTF-8 database those characters compare in the order of their
  // bytes (the columns' "C" collation), and lower() there folds ASCII
  // letters alone: as SQLite compares text (BINARY) and folds it (NOCASE).
  const char *encoding = PQparameterStatus(connection, "server_encoding");
  if (!encoding || std::strcmp(encoding, "UTF8") != 0) {
    PQfinish(connection);
    throw SqlError(SQLITE_CANTOPEN,
                   "the server's database is not in UTF-8: make it with ENCODING 'UTF8'");
  }
  if (PQsetClientEncoding(connection, "LATIN1") != 0) {
    PQfinish(connection);
    throw SqlError(SQLITE_CANTOPEN, "the server does not take Latin-1 text from its clients");
  }
  return std::make_unique<ServerDatabase>(connection);
}

}  // namespace te
