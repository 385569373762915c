// bench_main.cc: the engine's and ZAMTABLE's cost per operation on keyed
// tables of 1,000 and 1,000,000 records, in units of a prepared SQLite
// primary-key lookup of the same data in the same run, with sequential
// read throughput beside a plain SQLite scan and the peak memory per size.
//
// Usage: zamtable_bench [--sizes=1000,1000000] [Google Benchmark flags]
// Prints Google Benchmark's table, then a summary with the units and the
// engine's figures checked. The exit code is 1 when a figure is missed or
// could not be measured (a figure needs two sizes at least), and when a
// benchmark failed: its table could not be opened, or a timed call gave an
// error; the summary names each failure.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench_sizes.h"
#include "bench_tables.h"
#include "engine_operations.h"
#include "picker.h"
#include "tabengine.h"
#include "units_table.h"
#include "zamtable.h"

namespace bench {
namespace {

// Reads record k through `lookup`; ends the benchmark with an error unless
// it holds record k's AMOUNT (k / 4).
bool lookupOk(benchmark::State &state, PrimaryKeyLookup &lookup, int64_t k) {
  double amount = lookup.read(k);
  benchmark::DoNotOptimize(amount);
  if (amount == static_cast<double>(k) / 4) return true;
  state.SkipWithError(("the lookup of record " + std::to_string(k) + " failed").c_str());
  return false;
}

void sqliteLookup(benchmark::State &state) {
  int64_t n = state.range(0);
  PrimaryKeyLookup lookup(keyedTable(n));
  Picker pick;
  for (auto _ : state)
    if (!lookupOk(state, lookup, pick.next(n))) break;
  finish(state);
}

// The same lookup inside one read transaction held open: what a lookup
// costs without taking and releasing the file's read lock each time.
void sqliteLookupInTransaction(benchmark::State &state) {
  int64_t n = state.range(0);
  PrimaryKeyLookup lookup(keyedTable(n));
  if (sqlite3_exec(lookup.db(), "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)
    state.SkipWithError("BEGIN failed");
  Picker pick;
  for (auto _ : state)
    if (!lookupOk(state, lookup, pick.next(n))) break;
  sqlite3_exec(lookup.db(), "COMMIT", nullptr, nullptr, nullptr);
  finish(state);
}

void sqliteScan(benchmark::State &state) {
  PrimaryKeyLookup lookup(keyedTable(state.range(0)));
  sqlite3_stmt *scan = nullptr;
  if (sqlite3_prepare_v2(lookup.db(), "SELECT f1, f2, f3 FROM te_records ORDER BY f1", -1, &scan,
                         nullptr) != SQLITE_OK)
    state.SkipWithError("preparing the scan failed");
  for (auto _ : state) {
    int rc = sqlite3_step(scan);
    if (rc == SQLITE_DONE) {
      sqlite3_reset(scan);
      rc = sqlite3_step(scan);
    }
    if (rc != SQLITE_ROW) {
      state.SkipWithError(("the scan gave " + std::to_string(rc)).c_str());
      break;
    }
    benchmark::DoNotOptimize(sqlite3_column_double(scan, 2));
  }
  sqlite3_finalize(scan);
  finish(state);
}

// One row inserted into a plain SQLite table with the same primary key, in
// a transaction of its own (BEGIN IMMEDIATE, INSERT, COMMIT), in the
// write-ahead log with synchronous NORMAL, as the engine keeps tables.
void sqliteInsertTransaction(benchmark::State &state) {
  std::string path = plainSqliteTable(state.range(0));
  sqlite3 *db = nullptr;
  sqlite3_stmt *begin = nullptr, *insert = nullptr, *commit = nullptr;
  bool ready =
      sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
      sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db, "BEGIN IMMEDIATE", -1, &begin, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db, "INSERT INTO plain VALUES(?, ?, ?)", -1, &insert, nullptr) ==
          SQLITE_OK &&
      sqlite3_prepare_v2(db, "COMMIT", -1, &commit, nullptr) == SQLITE_OK;
  if (!ready) state.SkipWithError("opening the plain SQLite table failed");
  static int64_t written = 0;  // keys stay new across the benchmark's runs
  for (auto _ : state) {
    if (!ready) break;
    char code[16];
    std::snprintf(code, sizeof code, "w%09lld", static_cast<long long>(++written));
    sqlite3_bind_text(insert, 1, code, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, "", -1, SQLITE_STATIC);
    sqlite3_bind_double(insert, 3, static_cast<double>(written));
    bool ok = sqlite3_step(begin) == SQLITE_DONE && sqlite3_step(insert) == SQLITE_DONE &&
              sqlite3_step(commit) == SQLITE_DONE;
    sqlite3_reset(begin);
    sqlite3_reset(insert);
    sqlite3_reset(commit);
    if (!ok) {
      state.SkipWithError((std::string("the insert failed: ") + sqlite3_errmsg(db)).c_str());
      break;
    }
  }
  sqlite3_finalize(begin);
  sqlite3_finalize(insert);
  sqlite3_finalize(commit);
  sqlite3_close(db);
  finish(state);
}

// The writes of the log figures, on the keyed table with a secondary index
// on NAME: a new record, or record k changed.
constexpr int kLoggedWrites = 40;

// Bytes the write-ahead log grows by per write over kLoggedWrites writes
// made right after the table was opened (the log starts empty and stays
// below SQLite's checkpoint size): counter log_bytes.
void logBytes(benchmark::State &state, bool replace) {
  int64_t n = state.range(0);
  std::string path = indexedTable(n);
  static int64_t written = 0;
  double perWrite = 0;
  for (auto _ : state) {
    // The log starts empty: the writes append to it from its start.
    sqlite3 *db = nullptr;
    bool emptied =
        sqlite3_open((path + ".db").c_str(), &db) == SQLITE_OK &&
        sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    if (!emptied) {
      state.SkipWithError("emptying the log failed");
      break;
    }
    EngineTable t(state, path);
    if (!t.ready) break;
    uint16_t table = t.table, buffer = t.buffer;
    int64_t before = fileBytes(path + ".db-wal");
    Picker pick;
    bool ok = true;
    for (int i = 0; i < kLoggedWrites && ok; ++i) {
      std::string code =
          replace ? codeOf(pick.next(n)) : "v" + std::to_string(1000000000 + ++written).substr(1);
      ok = engineCallOk(state, "te_put_alpha", te_put_alpha(buffer, 1, code.c_str()));
      if (ok && replace) {
        ok = engineCallOk(state, "te_search_key", te_search_key(table, buffer, 1, 0)) &&
             engineCallOk(state, "te_record_get", te_record_get(table, buffer)) &&
             engineCallOk(state, "te_put_number", te_put_number(buffer, 3, i)) &&
             engineCallOk(state, "te_record_replace", te_record_replace(table, buffer));
      } else if (ok) {
        ok = engineCallOk(state, "te_put_alpha", te_put_alpha(buffer, 2, "a new name")) &&
             engineCallOk(state, "te_record_add", te_record_add(table, buffer));
      }
    }
    if (!ok) break;
    perWrite = static_cast<double>(fileBytes(path + ".db-wal") - before) / kLoggedWrites;
  }
  state.counters["log_bytes"] = perWrite;
  finish(state);
}

void logBytesPerAdd(benchmark::State &state) {
  logBytes(state, false);
}

void logBytesPerReplace(benchmark::State &state) {
  logBytes(state, true);
}

using Body = std::function<void(benchmark::State &)>;

// The engine operation `name` on the table files.
Body onFiles(const char *name) {
  static const BenchTables files = {keyedTable, scratchTable};
  auto body = engineOperation(name).body;
  return [body](benchmark::State &state) { body(state, files); };
}

// The benchmarks in the summary's order: name, body, and the most units
// the engine's figures allow at the largest size (0: no figure).
struct Operation {
  const char *name;
  Body body;
  double figure;
};

const std::vector<Operation> &operations() {
  static const std::vector<Operation> list = {
      {"sqlite_pk_lookup", sqliteLookup, 0},
      {"sqlite_pk_lookup_in_tx", sqliteLookupInTransaction, 0},
      {"search_by_key", onFiles("search_by_key"), 5},
      {"goto_record_number", onFiles("goto_record_number"), 5},
      {"current_record_number", onFiles("current_record_number"), 5},
      {"next_record", onFiles("next_record"), 2},
      {"previous_record", onFiles("previous_record"), 2},
      {"PDXREAD_next", onFiles("PDXREAD_next"), 1},
      {"PDXREAD_by_number", onFiles("PDXREAD_by_number"), 2},
      {"PDXIDXREAD_exact", onFiles("PDXIDXREAD_exact"), 2},
      {"PDXWRITE_new", onFiles("PDXWRITE_new"), 0},
      {"PDXREAD_lock_PDXWRITE", onFiles("PDXREAD_lock_PDXWRITE"), 0},
      {"sqlite_insert_tx", sqliteInsertTransaction, 0},
      {"sqlite_scan", sqliteScan, 0},
      {"log_bytes_per_add", logBytesPerAdd, 0},
      {"log_bytes_per_replace", logBytesPerReplace, 0},
  };
  return list;
}

// Keeps every run's time per operation and peak memory for the summary.
class Collector : public benchmark::ConsoleReporter {
 public:
  struct Result {
    double nanoseconds = 0;
    double peakMiB = 0;
    double logBytes = 0;
  };
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &run : runs) {
      if (run.error_occurred) failures.push_back(run.benchmark_name() + ": " + run.error_message);
      if (run.error_occurred || run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      // "name/size", without the "/iterations:n" of the log figures.
      std::string name = run.benchmark_name();
      name = name.substr(0, name.find("/iterations:"));
      Result &result = results[name];
      result.nanoseconds = run.GetAdjustedRealTime();
      auto peak = run.counters.find("peak_MiB");
      if (peak != run.counters.end()) result.peakMiB = peak->second;
      auto log = run.counters.find("log_bytes");
      if (log != run.counters.end()) result.logBytes = log->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, Result> results;
  std::vector<std::string> failures;  // "run: what failed"
};

std::string runName(const char *operation, int64_t size) {
  return std::string(operation) + "/" + std::to_string(size);
}

// Prints the units table and the figures; false when a figure is missed or
// was not measured, or when a benchmark failed.
bool printSummary(const Collector &collector, const std::vector<int64_t> &sizes) {
  auto nanoseconds = [&](const char *operation, int64_t size) {
    auto found = collector.results.find(runName(operation, size));
    return found == collector.results.end() ? 0.0 : found->second.nanoseconds;
  };
  std::printf("\nCost per operation in units of one prepared SQLite primary-key lookup\n");
  std::vector<UnitsLine> lines;
  for (const Operation &operation : operations())
    if (std::strcmp(operation.name, "sqlite_scan") != 0 &&
        std::strncmp(operation.name, "log_bytes", 9) != 0)
      lines.push_back({operation.name, operation.figure, ""});
  bool met = printUnitsTable(
      "sqlite_pk_lookup", lines, sizes,
      [&](const std::string &name, int64_t size) { return nanoseconds(name.c_str(), size); });
  // A figure of one line: `value` at most `most`.
  auto figure = [&](double value, double most) {
    bool ok = value > 0 && value <= most;
    met = met && ok;
    return value <= 0 ? "NOT MEASURED" : ok ? "met" : "MISSED";
  };
  std::printf("\nSequential reads in key order (records per second)\n");
  for (int64_t size : sizes) {
    double pdx = nanoseconds("PDXREAD_next", size), scan = nanoseconds("sqlite_scan", size);
    double share = pdx > 0 && scan > 0 ? scan / pdx : 0;
    std::printf(
        "%10lld records: PDXREAD next %10.0f/s   SQLite scan %10.0f/s   %5.1f%%  >=25%%: %s\n",
        static_cast<long long>(size), pdx > 0 ? 1e9 / pdx : 0, scan > 0 ? 1e9 / scan : 0,
        100 * share, figure(share > 0 ? 0.25 / share : 0, 1));
  }
  std::printf("\nWrites (ratios in the same run)\n");
  for (int64_t size : sizes) {
    double write = nanoseconds("PDXWRITE_new", size),
           insert = nanoseconds("sqlite_insert_tx", size);
    double locked = nanoseconds("PDXREAD_lock_PDXWRITE", size);
    double ratio = insert > 0 ? write / insert : 0, lockRatio = write > 0 ? locked / write : 0;
    std::printf(
        "%10lld records: PDXWRITE -3 / SQLite one-row insert transaction %5.2fx  <=1.5x: %s\n",
        static_cast<long long>(size), ratio, figure(ratio, 1.5));
    std::printf(
        "%10lld records: locked PDXREAD + PDXWRITE / PDXWRITE -3         %5.2fx  <=1.5x: %s\n",
        static_cast<long long>(size), lockRatio, figure(lockRatio, 1.5));
  }
  std::printf("\nBytes written to the log per write (keyed table, one secondary index)\n");
  auto logged = [&](const char *operation, int64_t size) {
    auto found = collector.results.find(runName(operation, size));
    return found == collector.results.end() ? 0.0 : found->second.logBytes;
  };
  for (int64_t size : sizes) {
    double add = logged("log_bytes_per_add", size), replace = logged("log_bytes_per_replace", size);
    std::printf("%10lld records: add %8.0f B  <=16 KiB: %s   replace %8.0f B  <=8 KiB: %s\n",
                static_cast<long long>(size), add, figure(add, 16384), replace,
                figure(replace, 8192));
  }
  std::printf("\nPeak memory of the process after each size's benchmarks\n");
  for (int64_t size : sizes) {
    double peak = 0;
    for (const Operation &operation : operations()) {
      auto found = collector.results.find(runName(operation.name, size));
      if (found != collector.results.end() && found->second.peakMiB > peak)
        peak = found->second.peakMiB;
    }
    std::printf("%10lld records: %.1f MiB\n", static_cast<long long>(size), peak);
  }
  if (sizes.size() < 2) std::printf("\nThe figures need two sizes at least: none was measured\n");
  if (!collector.failures.empty()) {
    std::printf("\nFAILED benchmarks (their figures are not measured):\n");
    for (const std::string &failure : collector.failures) std::printf("  %s\n", failure.c_str());
  }
  return met && collector.failures.empty();
}

}  // namespace
}  // namespace bench

int main(int argc, char **argv) {
  using namespace bench;
  std::vector<int64_t> sizes = takeSizes(argc, argv);
  for (int64_t size : sizes)  // every size in turn, so peak memory is per size
    for (const Operation &operation : operations()) {
      auto *run = benchmark::RegisterBenchmark(operation.name, operation.body)
                      ->Arg(size)
                      ->Unit(benchmark::kNanosecond);
      if (std::strncmp(operation.name, "log_bytes", 9) == 0) run->Iterations(1);
    }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  for (int64_t size : sizes) keyedTable(size);  // built before anything is timed
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();
  return printSummary(collector, sizes) ? 0 : 1;
}
