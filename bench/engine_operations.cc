// engine_operations.cc: the engine's and ZAMTABLE's operations as
// benchmarks, on the tables a program gives them.
#include "engine_operations.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "bench_tables.h"
#include "picker.h"
#include "tabengine.h"

namespace bench {

// Ends the benchmark with an error naming `call` and its result `code`
// unless the code is 0; gives whether it was 0. Inside the timed loop the
// caller breaks out of it on false.
bool engineCallOk(benchmark::State &state, const char *call, int16_t code) {
  if (code == 0) return true;
  // SkipWithError marks the run as failed but does not leave the function. Called before the timed
  // loop, it makes that loop run no iterations, which is why the benchmarks below enter their
  // loops without testing `ready`.
  state.SkipWithError((std::string(call) + " gave " + std::to_string(code)).c_str());
  return false;
}

// The same for a ZAMTABLE export, which gives null or its failure text.
bool exportCallOk(benchmark::State &state, const char *call, const char *failure) {
  if (!failure) return true;
  state.SkipWithError((std::string(call) + ": " + failure).c_str());
  return false;
}

// The && chain stops at the first call that fails, so a run reports that one error and later calls
// never get an unset handle. `started` is kept apart from `ready` so that the destructor still
// ends the session when the open fails. Callers pass the table path as an argument, so a table is
// built or copied, in sessions of its own, before this session starts.
EngineTable::EngineTable(benchmark::State &state, const std::string &tablePath) : path(tablePath) {
  started = engineCallOk(state, "te_session_start", te_session_start("BENCH", TE_SHARE_SHARED));
  ready = started &&
          engineCallOk(state, "te_table_open", te_table_open(path.c_str(), &table, 0, 0)) &&
          engineCallOk(state, "te_buffer_open", te_buffer_open(table, &buffer)) &&
          engineCallOk(state, "te_record_count", te_record_count(table, &records));
}

EngineTable::~EngineTable() {
  if (started) te_session_end();
}

// Each stage has its own flag because the destructor must undo exactly the stages that succeeded:
// a failed PDXNORECS leaves `ready` false, yet the table still has to be closed.
ZamTable::ZamTable(benchmark::State &state, const std::string &path) {
  started = exportCallOk(state, "PDXSTART", PDXSTART("BENCH", 1, 0, nullptr, 0, 1, 0, 0, 0));
  opened = started && exportCallOk(state, "PDXOPEN", open(path));
  ready = opened && exportCallOk(state, "PDXNORECS", PDXNORECS(&table, &records));
}

// Undoes the constructor in reverse order: the table is closed while ZAMTABLE is still running.
ZamTable::~ZamTable() {
  if (opened) PDXCLOSE(&table);
  if (started) PDXSTOP();
}

// The peak belongs to the whole process and never falls, so a size's figure also covers whatever
// ran before it.
void finish(benchmark::State &state) {
  state.counters["peak_MiB"] = peakMemoryMiB();
  state.SetItemsProcessed(state.iterations());
}

namespace {

void searchByKey(benchmark::State &state, const BenchTables &tables) {
  int64_t n = state.range(0);
  EngineTable t(state, tables.keyed(n));
  Picker pick;
  for (auto _ : state) {
    // Writing the key into the buffer is timed with the search. The temporary string from codeOf
    // lives until the call returns, so its c_str() stays valid.
    if (!engineCallOk(state, "te_put_alpha",
                      te_put_alpha(t.buffer, 1, codeOf(pick.next(n)).c_str())) ||
        !engineCallOk(state, "te_search_key", te_search_key(t.table, t.buffer, 1, TE_SEARCH_FIRST)))
      break;
  }
  finish(state);
}

void gotoNumber(benchmark::State &state, const BenchTables &tables) {
  int64_t n = state.range(0);
  EngineTable t(state, tables.keyed(n));
  Picker pick;
  for (auto _ : state)
    if (!engineCallOk(state, "te_goto_number",
                      te_goto_number(t.table, static_cast<int32_t>(pick.next(n)))))
      break;
  finish(state);
}

void recordNumber(benchmark::State &state, const BenchTables &tables) {
  int64_t n = state.range(0);
  EngineTable t(state, tables.keyed(n));
  // The cursor is placed once, untimed, so the loop measures only the question of where it stands.
  // With 1,000 records it stands on number 501; with the smallest size, 2, on number 2.
  if (t.ready) engineCallOk(state, "te_goto_number", te_goto_number(t.table, int32_t(n / 2 + 1)));
  int32_t number = 0;
  for (auto _ : state)
    if (!engineCallOk(state, "te_record_number", te_record_number(t.table, &number))) break;
  finish(state);
}

// A move through the table: its call, the result at the table's end, and
// the move that starts over from the other end.
struct Step {
  const char *name;
  int16_t (*move)(uint16_t);
  // This code is the expected result of running off the table, so it leads to `wrap` and is not
  // reported as an error.
  int16_t atEnd;
  const char *wrapName;
  int16_t (*wrap)(uint16_t);
};

// Steps through the table from its middle, starting over past an end.
void stepThrough(benchmark::State &state, const BenchTables &tables, const Step &step) {
  EngineTable t(state, tables.keyed(state.range(0)));
  if (t.ready)
    engineCallOk(state, "te_goto_number",
                 te_goto_number(t.table, static_cast<int32_t>(state.range(0) / 2)));
  for (auto _ : state) {
    int16_t code = step.move(t.table);
    if (code == step.atEnd) {
      if (!engineCallOk(state, step.wrapName, step.wrap(t.table))) break;
    } else if (!engineCallOk(state, step.name, code)) {
      break;
    }
  }
  finish(state);
}

void nextRecord(benchmark::State &state, const BenchTables &tables) {
  stepThrough(state, tables,
              {"te_goto_next", te_goto_next, TE_ERR_END_OF_TABLE, "te_goto_first", te_goto_first});
}

void previousRecord(benchmark::State &state, const BenchTables &tables) {
  stepThrough(state, tables,
              {"te_goto_prev", te_goto_prev, TE_ERR_START_OF_TABLE, "te_goto_last", te_goto_last});
}

void pdxReadNext(benchmark::State &state, const BenchTables &tables) {
  ZamTable z(state, tables.keyed(state.range(0)));
  Image image{};
  for (auto _ : state) {
    const char *failure = PDXREAD(&z.table, PDX_NEXT, &image, 0, 0);
    // PDXNOERROR is asked only after a failure and before another export is called. The end of the
    // table restarts at the first record within the same iteration; another failure keeps its text
    // and ends the run.
    if (failure && PDXNOERROR() == TE_ERR_END_OF_TABLE)
      failure = PDXREAD(&z.table, PDX_FIRST, &image, 0, 0);
    if (!exportCallOk(state, "PDXREAD", failure)) break;
  }
  finish(state);
}

void pdxReadNumber(benchmark::State &state, const BenchTables &tables) {
  int64_t n = state.range(0);
  ZamTable z(state, tables.keyed(n));
  Image image{};
  Picker pick;
  for (auto _ : state)
    if (!exportCallOk(state, "PDXREAD",
                      PDXREAD(&z.table, static_cast<int32_t>(pick.next(n)), &image, 0, 0)))
      break;
  finish(state);
}

void pdxIdxReadExact(benchmark::State &state, const BenchTables &tables) {
  int64_t n = state.range(0);
  ZamTable z(state, tables.keyed(n));
  Image key{}, image{};
  Picker pick;
  for (auto _ : state) {
    // A code is 10 characters, "k" and 9 digits, so it fits the 13 bytes with its terminating
    // null. Only the code is filled in; the key's other fields stay zero.
    std::snprintf(key.code, sizeof key.code, "%s", codeOf(pick.next(n)).c_str());
    if (!exportCallOk(state, "PDXIDXREAD", PDXIDXREAD(&z.table, 1, &key, &image, PDX_FIRST, 0, 0)))
      break;
  }
  finish(state);
}

void pdxWriteNew(benchmark::State &state, const BenchTables &tables) {
  ZamTable z(state, tables.scratch(state.range(0)));
  // Google Benchmark may call this function several times while it settles on an iteration count,
  // and the scratch table is not copied afresh between calls. A counter starting at 1 each time
  // would repeat "w000000001". The "w" also keeps new keys apart from the table's own "k" keys.
  static int64_t written = 0;  // keys stay new across the benchmark's runs
  Image image{};
  for (auto _ : state) {
    std::snprintf(image.code, sizeof image.code, "w%09lld", static_cast<long long>(++written));
    image.amount = static_cast<double>(written);
    if (!exportCallOk(state, "PDXWRITE", PDXWRITE(&z.table, PDX_NEW_RECORD, &image))) break;
  }
  finish(state);
}

void pdxLockedReadWrite(benchmark::State &state, const BenchTables &tables) {
  int64_t n = state.range(0);
  ZamTable z(state, tables.scratch(n));
  Image image{};
  Picker pick;
  for (auto _ : state) {
    if (!exportCallOk(
            state, "PDXREAD (locked)",
            PDXREAD(&z.table, static_cast<int32_t>(pick.next(n)), &image, PDX_READ_LOCK, 0)))
      break;
    // The code and name go back as they were read, so the write changes only the amount and the
    // record keeps its key.
    image.amount += 1;
    if (!exportCallOk(state, "PDXWRITE", PDXWRITE(&z.table, z.table.recordNumber, &image))) break;
  }
  finish(state);
}

}  // namespace

const std::vector<EngineOperation> &engineOperations() {
  static const std::vector<EngineOperation> list = {
      {"search_by_key", searchByKey},          {"goto_record_number", gotoNumber},
      {"current_record_number", recordNumber}, {"next_record", nextRecord},
      {"previous_record", previousRecord},     {"PDXREAD_next", pdxReadNext},
      {"PDXREAD_by_number", pdxReadNumber},    {"PDXIDXREAD_exact", pdxIdxReadExact},
      {"PDXWRITE_new", pdxWriteNew},           {"PDXREAD_lock_PDXWRITE", pdxLockedReadWrite},
  };
  return list;
}

// The reference points into the static list and stays valid for the rest of the program. Names
// must match exactly; an unknown one throws while a program is still putting its benchmark list
// together.
const EngineOperation &engineOperation(const char *name) {
  for (const EngineOperation &operation : engineOperations())
    if (std::strcmp(operation.name, name) == 0) return operation;
  throw std::out_of_range(std::string("no engine operation ") + name);
}

}  // namespace bench
