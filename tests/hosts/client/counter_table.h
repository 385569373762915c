// counter_table.h: the counters table the lock and read-modify-write
// roles share: records keyed by a number Id, each with a Count and the
// client name of its last writer (Owner).
#pragma once

#include <string>

#include "engine_calls.h"

namespace hosts {

// Field numbers of the counters table.
enum CounterField : int16_t { kCounterId = 1, kCounterCount = 2, kCounterOwner = 3 };

// Creates counters table `name`, keyed on Id, holding records 1..records
// with Count 0. Throws EngineFailure.
void createCounterTable(const std::string &name, int records);

// Puts id, count and owner into the table's buffer and adds it as a new
// record: the engine's result.
int16_t addCounter(const OpenTable &table, double id, double count, const std::string &owner);

// Replaces the current record (read into the buffer) with Count one more
// and Owner `owner`; writes the new count to *count. The engine's result.
int16_t bumpCurrentCounter(const OpenTable &table, const std::string &owner, double *count);

}  // namespace hosts
