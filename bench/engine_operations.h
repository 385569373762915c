// engine_operations.h: the engine's and ZAMTABLE's operations as
// benchmarks, run the same on table files and on server tables: each body
// takes the tables it reads and writes from the BenchTables it is given.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "keyed_zam_table.h"
#include "zamtable.h"

namespace bench {

// Where a program's benchmarks find their tables: the keyed table of a
// size (read only) and a copy of it for writes, by the name the engine
// opens them with.
struct BenchTables {
  std::string (*keyed)(int64_t records);
  std::string (*scratch)(int64_t records);
};

// Ends the benchmark with an error naming `call` and its result `code`
// unless the code is 0; gives whether it was 0. Inside the timed loop the
// caller breaks out of it on false.
bool engineCallOk(benchmark::State &state, const char *call, int16_t code);
// The same for a ZAMTABLE export, which gives null or its failure text.
bool exportCallOk(benchmark::State &state, const char *call, const char *failure);

// EngineTable and ZamTable count their table once right after opening it,
// before anything is timed: a session's first use of an order loads the
// table's counted index (at a million records some 9,000 blocks, tens of
// milliseconds), a cost of the open, not of the operations measured.

// An engine session with the table `path` open in key order and counted;
// the benchmark ends with an error when that fails.
struct EngineTable {
  EngineTable(benchmark::State &state, const std::string &path);
  ~EngineTable();
  EngineTable(const EngineTable &) = delete;
  EngineTable &operator=(const EngineTable &) = delete;
  std::string path;
  uint16_t table = 0;
  uint16_t buffer = 0;
  int32_t records = 0;
  bool started = false;
  bool ready = false;
};

// A ZAMTABLE session (multi-user, tracing off) with the table `path` open
// and counted; the benchmark ends with an error when that fails.
struct ZamTable : KeyedZamTable {
  ZamTable(benchmark::State &state, const std::string &path);
  ~ZamTable();
  ZamTable(const ZamTable &) = delete;
  ZamTable &operator=(const ZamTable &) = delete;
  int32_t records = 0;
  bool started = false;
  bool opened = false;
  bool ready = false;
};

// Ends a benchmark's run: its peak memory (counter peak_MiB) and items.
void finish(benchmark::State &state);

// One operation: its name in the results, and its body, which runs it on
// the tables of the size state.range(0).
struct EngineOperation {
  const char *name;
  void (*body)(benchmark::State &, const BenchTables &);
};

// The operations, each once: search_by_key, goto_record_number,
// current_record_number, next_record, previous_record, PDXREAD_next,
// PDXREAD_by_number, PDXIDXREAD_exact, PDXWRITE_new,
// PDXREAD_lock_PDXWRITE.
const std::vector<EngineOperation> &engineOperations();
// The operation called `name`; throws std::out_of_range when none is.
const EngineOperation &engineOperation(const char *name);

}  // namespace bench
