// lock_target.h: what a lock role locks, from its command line:
// `record:ID` (the counters record ID, by a record lock), `table:TYPE` (a
// table lock of that type) or `batch` (a full table lock, under which the
// holder keeps a write batch open). Taking and dropping it is one helper
// for the roles that hold, try and wait for a lock.
#pragma once

#include <cstdint>
#include <string>

#include "engine_calls.h"

namespace hosts {

struct LockTarget {
  enum Kind { kRecord, kTable, kBatch } kind = kRecord;
  int number = 0;  // the record's Id, or the table lock's type
  std::string text;
};

// Parses `record:ID`, `table:TYPE` (1..4) or `batch`; UsageError
// otherwise.
LockTarget parseLockTarget(const std::string &text);

// One attempt at the lock within one engine call: the engine's result.
// A granted record lock's handle goes to *lock.
int16_t takeLock(const OpenTable &table, const LockTarget &target, uint16_t *lock);

// Releases what takeLock granted (and rolls back a batch left open under
// it).
void dropLock(const OpenTable &table, const LockTarget &target, uint16_t lock);

}  // namespace hosts
