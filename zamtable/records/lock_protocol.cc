// lock_protocol.cc: refresh, guard lock and record lock placing.
#include "lock_protocol.h"

#include "database_pointer.h"
#include "engine_binding.h"
#include "error_text.h"
#include "session_state.h"
#include "tabengine.h"

namespace zt {

const char *refreshWhenBelow(DbTable *table, int16_t threshold) {
  // PDXDELETE passes 2, so a refreshMode of 1 refreshes here and 2 does not.
  if (session().refreshMode >= threshold) return nullptr;
  int16_t changed = 0;  // the changed indication is not used
  return PDXREFRESH(table, &changed);
}

int16_t takeGuardLock(const DatabasePointer &state) {
  return storeResult(engine().tableLock(state.tableHandle, TE_LOCK_GUARD));
}

void releaseGuardLock(const DatabasePointer &state) {
  engine().tableUnlock(state.tableHandle, TE_LOCK_GUARD);
}

int16_t lockCurrentRecord(DatabasePointer &state) {
  const uint16_t earlier = state.recordLock;
  // Starts as the earlier handle, so a call that leaves it unchanged compares equal below and
  // unlocks nothing.
  uint16_t granted = earlier;
  const int16_t result = storeResult(engine().recordLock(state.tableHandle, &granted));
  // Comes before the result check so that a refused record lock does not leave the guard lock
  // held; it bypasses storeResult, so lastResult keeps the record lock's result.
  if (session().guardLocks) releaseGuardLock(state);
  if (result != 0) return result;
  if (earlier != 0 && granted != earlier) engine().recordUnlock(state.tableHandle, earlier);
  state.recordLock = granted;
  return 0;
}

}  // namespace zt
