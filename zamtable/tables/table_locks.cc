// table_locks.cc: PDXLOCK and PDXUNLOCK: the table lock a table holds of
// its own, under the session's lock settings.
#include "database_pointer.h"
#include "engine_binding.h"
#include "engine_result.h"
#include "export_lock.h"
#include "session_state.h"
#include "trace_log.h"
#include "zamtable.h"

namespace zt {
namespace {

// Table locks are placed only by several users with table locking on.
bool tableLocksApply() {
  return !session().singleUser && session().tableLocking;
}

bool isLockCode(int16_t code) {
  return code >= 1 && code <= 4;
}

// The engine counts every granted table lock, and the table records one:
// once a new lock is granted, the lock held before it is released (engine
// operation 68; its result is dropped), so that tableLock names the one
// lock the table holds and PDXUNLOCK frees the table.
void releaseEarlierGrant(const DatabasePointer &state) {
  if (state.tableLock != 0) engine().tableUnlock(state.tableHandle, state.tableLock);
}

}  // namespace
}  // namespace zt

extern "C" {

const char *PDXLOCK(DbTable *table, int16_t lockCode) {
  using namespace zt;
  ExportLock lock;
  if (!tableLocksApply()) return nullptr;
  const char *name = tableName(table);
  writeTrace("%s: Db Lock '%.127s' %d\n", session().traceName, name, lockCode);
  DatabasePointer *state = openTable(table);
  if (!state) return kNullTableHandle;
  const int16_t code = isLockCode(lockCode) ? lockCode : state->tableLock;
  if (const char *failure = reportResult(name, engine().tableLock(state->tableHandle, code)))
    return failure;
  releaseEarlierGrant(*state);
  state->tableLock = code;
  return nullptr;
}

const char *PDXUNLOCK(DbTable *table) {
  using namespace zt;
  ExportLock lock;
  if (!tableLocksApply()) return nullptr;
  const char *name = tableName(table);
  writeTrace("%s: Db Unlock '%.127s'\n", session().traceName, name);
  DatabasePointer *state = openTable(table);
  if (!state) return kNullTableHandle;
  if (state->tableLock == 0) return nullptr;
  if (const char *failure =
          reportResult(name, engine().tableUnlock(state->tableHandle, state->tableLock)))
    return failure;
  state->tableLock = 0;
  return nullptr;
}

}  // extern "C"
