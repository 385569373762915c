// record_change_locks.cc: a write's claim on the records it changes, in the
// lock table of a table file or in the server's locks.
#include "record_change_locks.h"

#include "result_codes.h"
#include "server_lock_wait.h"
#include "server_reconnect.h"

namespace te {

int16_t claimRecordForChange(Session &s, TableHandle &handle, int64_t id) {
  if (handle.store->onServer()) {
    // Its lock went with a lost connection: another session may have
    // changed the record since.
    if (lostLockOn(s, handle.number, id)) return kInvalidLockHandle;
    return changeServerRecord(s, handle, id);
  }
  if (auto holder = handle.store->registry().recordHolder(handle.key(s.token), id)) {
    s.lockHolder = *holder;
    return kRecordLocked;
  }
  return kOk;
}

void dropLocksOfDeleted(TableHandle &handle, int64_t id) {
  if (ServerLocks *locks = handle.store->serverLocks())
    locks->noteDeleted(id);
  else
    handle.store->registry().dropRecordLocksOn(id);
}

}  // namespace te
