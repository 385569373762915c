// table_locks.cc: table locks (67, 68). Locks are counted per handle and
// type: each granted lock needs its own release.
#include "engine_error.h"
#include "lock_wait.h"
#include "server_lock_wait.h"
#include "session.h"
#include "tabengine.h"
#include "write_batch.h"

using namespace te;

namespace {
bool validLockType(int16_t type) {
  return type >= TE_LOCK_FULL && type <= TE_LOCK_PREVENT_FULL;
}
}  // namespace

extern "C" {

int16_t te_table_lock(uint16_t tableHandle, int16_t lockType) {
  return guarded([&]() -> int16_t {
    Session &s = startedSession();
    TableHandle &handle = te::tableHandle(s, tableHandle);
    if (!validLockType(lockType)) return kInvalidLockCode;
    if (handle.store->onServer()) return lockServerTable(s, handle, lockType);
    int16_t code =
        runLocking(s, handle, tableLockRule(lockType), nullptr,
                   [&](LockTable::Held &held, int64_t, int64_t &) -> int16_t {
                     return held.addTableLock(handle.key(s.token), lockType) ? kOk : kTooManyLocks;
                   });
    if (code == kOk) ++handle.tableLocks[static_cast<size_t>(lockType)];
    return code;
  });
}

int16_t te_table_unlock(uint16_t tableHandle, int16_t lockType) {
  return guarded([&]() -> int16_t {
    Session &s = startedSession();
    TableHandle &handle = te::tableHandle(s, tableHandle);
    if (!validLockType(lockType)) return kInvalidLockCode;
    int32_t &held = handle.tableLocks[static_cast<size_t>(lockType)];
    if (held == 0) return kInvalidUnlock;
    if (lockType == TE_LOCK_FULL && held == 1) abandonBatchOf(tableHandle);
    if (handle.store->onServer()) return unlockServerTable(s, handle, lockType);
    if (int16_t code = releaseLocks(s, *handle.store, [&](LockTable::Held &locks) {
          locks.releaseTableLock(handle.key(s.token), lockType);
        }))
      return code;
    --held;
    // A retry of a refused record lock ends with the guard it took at the
    // latest.
    leaveLine(handle);
    return kOk;
  });
}

}  // extern "C"
