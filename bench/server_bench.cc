// server_bench.cc: what the engine's server pieces cost on a PostgreSQL
// server, in units of one prepared libpq primary-key lookup round trip on
// the same connection, measured in the same run on tables of 1,000 and
// 1,000,000 rows: the same lookup through the table database's server
// Query, a record lock and a table lock with their releases, and the lock
// rounds of a write and of a read, each beside the same transaction
// without locks; and the engine's and ZAMTABLE's operations on server
// tables of 1,000 and 1,000,000 records (server_bench_tables.h) with their
// figures checked, the same bodies as the file benchmark's.
//
// Usage: TABENGINE_TEST_SERVER=CONNINFO zamtable_server_bench
//          [--sizes=1000,1000000] [Google Benchmark flags]
// (scripts/bench --server starts a throwaway server and sets it). The
// lookup tables te_bench_lookup_N are made on the server when missing and
// kept while they hold rows 1..N, the engine's tables bench_keyed_N while
// they are valid. Exits with 1 when a benchmark failed or a figure was
// missed, 2 without a server; the connection string is never printed.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_sizes.h"
#include "engine_operations.h"
#include "picker.h"
#include "server_bench_tables.h"
#include "server_database.h"
#include "server_lock_keys.h"
#include "server_lock_schema.h"
#include "server_locks.h"
#include "tabengine.h"
#include "units_table.h"

namespace bench {
namespace {

// The server's connection string, from TABENGINE_TEST_SERVER.
std::string &serverString() {
  static std::string server;
  return server;
}

// The name of the lookup table of `rows` rows; built from a number only.
std::string lookupTable(int64_t rows) {
  return "te_bench_lookup_" + std::to_string(rows);
}

// The lock table number the benchmarks' locks use: one per size, so that
// the sizes never share keys.
int32_t lockTableNumber(int64_t rows) {
  return static_cast<int32_t>(rows % te::kMaxServerTableNumber) + 1;
}

// A bare libpq connection, for the unit alone; closed with it.
class LibpqConnection {
 public:
  LibpqConnection() : conn_(PQconnectdb(serverString().c_str())) {
    // libpq's message names the host and port at most, never a password.
    if (PQstatus(conn_) != CONNECTION_OK)
      throw std::runtime_error(std::string("no connection to the server: ") +
                               PQerrorMessage(conn_));
  }
  ~LibpqConnection() { PQfinish(conn_); }
  LibpqConnection(const LibpqConnection &) = delete;
  LibpqConnection &operator=(const LibpqConnection &) = delete;
  PGconn *conn() const { return conn_; }

 private:
  PGconn *conn_;
};

// A connection to the server's table database, as the engine opens it.
std::unique_ptr<te::TableDatabase> openServer() {
  return te::openServerDatabase(serverString());
}

// The first column of the first row of `sql` as an integer (0 for none).
int64_t firstInteger(te::TableDatabase &db, const std::string &sql) {
  te::Query query(db, sql);
  return query.next() && !query.isNull(0) ? query.integer(0) : 0;
}

// Makes the lookup table of `rows` rows (id 1..rows, CODE, AMOUNT id / 4)
// unless one holding exactly those ids is there.
void ensureLookupTable(int64_t rows) {
  std::unique_ptr<te::TableDatabase> db = openServer();
  const std::string table = lookupTable(rows);
  te::Query exists(*db, "SELECT (to_regclass(?) IS NOT NULL)::int");
  exists.bindText(1, table);
  bool found = exists.next() && exists.integer(0) == 1;
  if (found && firstInteger(*db, "SELECT count(*) FROM " + table) == rows &&
      firstInteger(*db, "SELECT min(id) FROM " + table) == 1 &&
      firstInteger(*db, "SELECT max(id) FROM " + table) == rows)
    return;
  std::printf("Making %s on the server\n", table.c_str());
  std::fflush(stdout);
  te::Transaction making(*db, te::TxKind::Write);
  if (found) db->execute(("DROP TABLE " + table).c_str());
  db->execute(("CREATE TABLE " + table +
               " (id bigint PRIMARY KEY, code text NOT NULL, amount double precision NOT NULL)")
                  .c_str());
  te::Query fill(*db, "INSERT INTO " + table +
                          " SELECT g, 'C' || lpad(g::text, 9, '0'), g / 4.0"
                          " FROM generate_series(1, CAST(? AS bigint)) AS g");
  fill.bindInteger(1, rows);
  fill.run();
  making.commit();
  db->execute(("ANALYZE " + table).c_str());
}

// Runs a benchmark's body, ending the benchmark with the server's message
// when it throws.
void guarded(benchmark::State &state, const std::function<void()> &body) {
  try {
    body();
  } catch (const std::exception &failure) {
    state.SkipWithError(failure.what());
  }
  state.SetItemsProcessed(state.iterations());
}

// Ends the benchmark with an error naming `call` and its result `code`
// unless the code is 0; gives whether it was 0.
bool lockCallOk(benchmark::State &state, const char *call, int16_t code) {
  if (code == 0) return true;
  state.SkipWithError((std::string(call) + " gave " + std::to_string(code)).c_str());
  return false;
}

// Ends the benchmark with an error unless `amount` is record k's (k / 4).
bool amountOk(benchmark::State &state, int64_t k, double amount) {
  if (amount == static_cast<double>(k) / 4) return true;
  state.SkipWithError(("the lookup of row " + std::to_string(k) + " failed").c_str());
  return false;
}

// The unit: PQexecPrepared of the primary-key lookup, one round trip.
void libpqLookup(benchmark::State &state) {
  guarded(state, [&] {
    int64_t n = state.range(0);
    LibpqConnection server;
    const std::string sql = "SELECT code, amount FROM " + lookupTable(n) + " WHERE id = $1";
    PGresult *prepared = PQprepare(server.conn(), "bench_lookup", sql.c_str(), 1, nullptr);
    bool ready = PQresultStatus(prepared) == PGRES_COMMAND_OK;
    PQclear(prepared);
    if (!ready) throw std::runtime_error("preparing the lookup failed");
    Picker pick;
    for (auto _ : state) {
      int64_t k = pick.next(n);
      std::string id = std::to_string(k);
      const char *values[1] = {id.c_str()};
      PGresult *rows =
          PQexecPrepared(server.conn(), "bench_lookup", 1, values, nullptr, nullptr, 0);
      bool found = PQresultStatus(rows) == PGRES_TUPLES_OK && PQntuples(rows) == 1;
      double amount = found ? std::strtod(PQgetvalue(rows, 0, 1), nullptr) : -1;
      PQclear(rows);
      if (!amountOk(state, k, amount)) break;
    }
  });
}

// The same lookup through the table database's server Query.
void seamLookup(benchmark::State &state) {
  guarded(state, [&] {
    int64_t n = state.range(0);
    std::unique_ptr<te::TableDatabase> database = openServer();
    const std::string sql = "SELECT code, amount FROM " + lookupTable(n) + " WHERE id = ?";
    Picker pick;
    for (auto _ : state) {
      int64_t k = pick.next(n);
      te::Query lookup(*database, sql);
      lookup.bindInteger(1, k);
      double amount = lookup.next() ? lookup.real(1) : -1;
      if (!amountOk(state, k, amount)) break;
    }
  });
}

// A connection entered among the lock clients, with its locks on the
// size's lock table.
struct LockSession {
  explicit LockSession(int64_t rows)
      : db(entered(openServer())),
        locks(*db, lockTableNumber(rows), "BENCH", te::ServerLocks::Waits{}) {}
  // Enters the connection as client BENCH and gives it.
  static std::unique_ptr<te::TableDatabase> entered(std::unique_ptr<te::TableDatabase> db) {
    te::enterLockClient(*db, 1, "BENCH");
    return db;
  }
  std::unique_ptr<te::TableDatabase> db;
  te::ServerLocks locks;
};

// Runs `round(session, k)` once an iteration, with k a random record of
// the size, on a lock session of the size's lock table; a round gives
// false to end the benchmark (having said why).
template <class Round>
void lockRounds(benchmark::State &state, Round round) {
  guarded(state, [&] {
    int64_t n = state.range(0);
    LockSession session(n);
    Picker pick;
    for (auto _ : state)
      if (!round(session, pick.next(n))) break;
  });
}

void recordLock(benchmark::State &state) {
  lockRounds(state, [&](LockSession &session, int64_t k) {
    return lockCallOk(state, "lockRecord", session.locks.lockRecord(1, k)) &&
           lockCallOk(state, "unlockRecord", session.locks.unlockRecord(1, k));
  });
}

// A table lock of `type` taken and released.
void tableLock(benchmark::State &state, int type) {
  lockRounds(state, [&](LockSession &session, int64_t) {
    return lockCallOk(state, "lockTable", session.locks.lockTable(1, type)) &&
           lockCallOk(state, "unlockTable", session.locks.unlockTable(1, type));
  });
}

void preventFullLock(benchmark::State &state) {
  tableLock(state, TE_LOCK_PREVENT_FULL);
}
void fullLock(benchmark::State &state) {
  tableLock(state, TE_LOCK_FULL);
}

// An empty transaction of `kind`, begun and committed: what the lock
// rounds below cost without their locks.
void emptyTransaction(benchmark::State &state, te::TxKind kind) {
  guarded(state, [&] {
    std::unique_ptr<te::TableDatabase> db = openServer();
    for (auto _ : state) te::Transaction(*db, kind).commit();
  });
}

void emptyWriteTransaction(benchmark::State &state) {
  emptyTransaction(state, te::TxKind::Write);
}
void emptyReadTransaction(benchmark::State &state) {
  emptyTransaction(state, te::TxKind::Read);
}

// A write's lock round inside its transaction as the engine's writes make
// it: beginWriteLater, changeRecordLater of a random record, commit (which
// sends the requests, and throws their refusal), endWrite.
void writeLockRound(benchmark::State &state) {
  lockRounds(state, [&](LockSession &session, int64_t k) {
    int16_t code = 0;
    try {
      te::Transaction write(*session.db, te::TxKind::Write);
      code = session.locks.beginWriteLater(1);
      if (code == 0) code = session.locks.changeRecordLater(1, k);
      if (code == 0) write.commit();
    } catch (const te::SqlError &failure) {
      if (!failure.lockRefusal()) throw;
      code = session.locks.noteRefusal(failure);
    }
    session.locks.endWrite(code == 0);
    return lockCallOk(state, "beginWriteLater/changeRecordLater", code);
  });
}

// A read's lock round inside its transaction: beginRead, commit.
void readLockRound(benchmark::State &state) {
  lockRounds(state, [&](LockSession &session, int64_t) {
    te::Transaction read(*session.db, te::TxKind::Read);
    int16_t code = session.locks.beginRead(1);
    if (code == 0) read.commit();
    return lockCallOk(state, "beginRead", code);
  });
}

using Body = std::function<void(benchmark::State &)>;

// The engine operation `name` on the server's tables.
Body onServer(const char *name) {
  static const BenchTables server = {serverKeyedTable, serverScratchTable};
  auto body = engineOperation(name).body;
  return [body](benchmark::State &state) { body(state, server); };
}

// The benchmarks in the summary's order: name, body, the most units the
// engine's figures allow at the largest size (0: no figure), and what it
// measures.
struct Operation {
  const char *name;
  Body body;
  double figure;
  const char *what;
};

const char *const kUnit = "libpq_pk_lookup";

const std::vector<Operation> &operations() {
  static const std::vector<Operation> list = {
      {kUnit, libpqLookup, 0, "PQexecPrepared of SELECT ... WHERE id = $1"},
      {"seam_query_lookup", seamLookup, 0, "the same lookup through the server Query"},
      {"record_lock_unlock", recordLock, 0, "lockRecord + unlockRecord"},
      {"prevent_full_lock_unlock", preventFullLock, 0, "prevent-full table lock + release"},
      {"full_lock_unlock", fullLock, 0, "full table lock + release"},
      {"empty_write_transaction", emptyWriteTransaction, 0, "write Transaction + commit, no lock"},
      {"write_lock_round", writeLockRound, 0,
       "the same with beginWriteLater, changeRecordLater, endWrite"},
      {"empty_read_transaction", emptyReadTransaction, 0, "read Transaction + commit, no lock"},
      {"read_lock_round", readLockRound, 0, "the same with beginRead"},
      {"search_by_key", onServer("search_by_key"), 2, "te_search_key"},
      {"goto_record_number", onServer("goto_record_number"), 2, "te_goto_number"},
      {"current_record_number", onServer("current_record_number"), 2, "te_record_number"},
      {"next_record", onServer("next_record"), 2, "te_goto_next"},
      {"previous_record", onServer("previous_record"), 2, "te_goto_prev"},
      {"PDXREAD_by_number", onServer("PDXREAD_by_number"), 3, "PDXREAD of a record number"},
      {"PDXREAD_next", onServer("PDXREAD_next"), 3, "PDXREAD next"},
      {"PDXIDXREAD_exact", onServer("PDXIDXREAD_exact"), 0, "PDXIDXREAD of a key"},
      {"PDXWRITE_new", onServer("PDXWRITE_new"), 4, "PDXWRITE -3"},
      {"PDXREAD_lock_PDXWRITE", onServer("PDXREAD_lock_PDXWRITE"), 0,
       "locked PDXREAD + PDXWRITE of it"},
  };
  return list;
}

// Keeps each benchmark's time per operation (and the failures) for the
// summary: the median of its repetitions when it was repeated, else its
// last run.
class Collector : public benchmark::ConsoleReporter {
 public:
  Collector() : ConsoleReporter(OO_Tabular) {}  // no colours: the output goes to logs
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &run : runs) {
      if (run.error_occurred) {
        failures.push_back(run.benchmark_name() + ": " + run.error_message);
      } else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        nanoseconds[run.run_name.str()] = {run.GetAdjustedRealTime(), true};
      } else if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
        Time &time = nanoseconds[run.run_name.str()];
        if (!time.median) time.value = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double time(const char *operation, int64_t size) const {
    auto found = nanoseconds.find(std::string(operation) + "/" + std::to_string(size));
    return found == nanoseconds.end() ? 0.0 : found->second.value;
  }
  std::vector<std::string> failures;  // "run: what failed"

 private:
  struct Time {
    double value = 0;
    bool median = false;
  };
  std::map<std::string, Time> nanoseconds;
};

// The machine's load over the last minute, as the kernel gives it.
std::string loadAverage() {
  std::ifstream file("/proc/loadavg");
  std::string minute;
  file >> minute;
  return minute.empty() ? "unknown" : minute;
}

// Prints the units table; false when a figure is missed or was not
// measured, or when a benchmark failed.
bool printSummary(const Collector &collector, const std::vector<int64_t> &sizes) {
  std::printf(
      "\nCost in units of one prepared libpq primary-key lookup round trip"
      " (same connection, same run; load %s)\n",
      loadAverage().c_str());
  std::vector<UnitsLine> lines;
  for (const Operation &operation : operations())
    lines.push_back({operation.name, operation.figure, operation.what});
  bool met = printUnitsTable(kUnit, lines, sizes, [&](const std::string &name, int64_t size) {
    return collector.time(name.c_str(), size);
  });
  if (!collector.failures.empty()) {
    std::printf("\nFAILED benchmarks:\n");
    for (const std::string &failure : collector.failures) std::printf("  %s\n", failure.c_str());
  }
  return met && collector.failures.empty();
}

}  // namespace
}  // namespace bench

int main(int argc, char **argv) {
  using namespace bench;
  const char *server = std::getenv("TABENGINE_TEST_SERVER");
  if (!server || !*server) {
    std::fprintf(stderr,
                 "zamtable_server_bench: TABENGINE_TEST_SERVER is not set"
                 " (scripts/bench --server starts a server)\n");
    return 2;
  }
  serverString() = server;
  // The engine's sessions put their tables on the same server.
  setenv("TABENGINE_SERVER", server, 1);
  std::vector<int64_t> sizes = takeSizes(argc, argv);
  for (int64_t size : sizes)
    for (const Operation &operation : operations())
      benchmark::RegisterBenchmark(operation.name, operation.body)
          ->Arg(size)
          ->Unit(benchmark::kNanosecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  try {
    for (int64_t size : sizes) {  // made before anything is timed
      ensureLookupTable(size);
      serverKeyedTable(size);
    }
  } catch (const std::exception &failure) {
    std::fprintf(stderr, "zamtable_server_bench: making the tables failed: %s\n", failure.what());
    return 1;
  }
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();
  return printSummary(collector, sizes) ? 0 : 1;
}
