// lock_protocol.h: the steps that hold other users off while a record is
// found and locked, shared by the reads and PDXDELETE. Their order is
// always: refresh, guard lock, position or search, record lock, guard
// release.
//
// None of them looks at singleUser: the callers take these steps only
// while it is clear.
#pragma once

#include <cstdint>

#include "zamtable.h"

struct DatabasePointer;

namespace zt {

// Refreshes the table view through PDXREFRESH when the refreshMode
// setting is below `threshold`. Null, or PDXREFRESH's message unchanged.
const char *refreshWhenBelow(DbTable *table, int16_t threshold);

// Takes the guard lock (engine operation 67, type 3). The result, stored
// in lastResult.
int16_t takeGuardLock(const DatabasePointer &state);

// Releases the guard lock (engine operation 68, type 3); its result is
// dropped.
void releaseGuardLock(const DatabasePointer &state);

// Locks the current record (engine operation 69) and, when the guardLocks
// setting is set, then releases the guard lock, whether or not the lock
// was granted. A granted lock becomes recordLock; a refused one leaves
// recordLock as it was. The table keeps one record lock: once a lock with
// a new handle is granted, an earlier lock in recordLock is released
// (engine operation 70; its result is dropped), while the same handle
// again (the locked record read once more) keeps its lock. Result: the
// result of operation 69, stored in lastResult.
int16_t lockCurrentRecord(DatabasePointer &state);

}  // namespace zt
