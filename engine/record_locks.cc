// record_locks.cc: locking the current record (69), releasing a record
// lock (70) and going back to a locked record (72). A record lock follows
// the record (its id), not its number.
#include "engine_error.h"
#include "lock_wait.h"
#include "positioning.h"
#include "server_lock_wait.h"
#include "server_reconnect.h"
#include "session.h"
#include "tabengine.h"

using namespace te;

namespace {

// The lock `lockHandle` taken through table handle `tableHandle`; 110 when
// there is none (released, ended or of another handle) or it was lost
// with the server connection it was held through.
RecordLockEntry &lockOf(Session &s, uint16_t tableHandle, uint16_t lockHandle) {
  RecordLockEntry *entry = s.locks.find(lockHandle);
  if (!entry || entry->table != tableHandle || entry->lost) fail(kInvalidLockHandle);
  return *entry;
}

// This handle's lock on record `id`, 0 when it holds none.
uint16_t ownLockOn(Session &s, uint16_t tableHandle, int64_t id) {
  auto mine = s.locks.numbersWhere([&](const RecordLockEntry &entry) {
    return entry.table == tableHandle && entry.recordId == id && !entry.lost;
  });
  return mine.empty() ? 0 : mine.front();
}

// te_record_lock on a server table: the server refuses a record another
// handle holds at once, so no look of its own comes first.
int16_t lockOnServer(Session &s, TableHandle &handle, uint16_t &lockHandle) {
  int64_t id = 0;
  if (int16_t code = lockServerRecord(s, handle, id)) return code;
  if (uint16_t granted = ownLockOn(s, handle.number, id)) {
    lockHandle = granted;
    return kOk;
  }
  ReservedNumber fresh(s.numbers);
  if (!fresh.value()) {
    unlockServerRecord(s, handle, id);
    return kTooManyLocks;
  }
  lockHandle =
      s.locks.insert(fresh, std::make_unique<RecordLockEntry>(RecordLockEntry{handle.number, id}));
  dropLostLocksOn(s, handle.number, id);
  return kOk;
}

}  // namespace

extern "C" {

int16_t te_record_lock(uint16_t tableHandle, uint16_t *lockHandle) {
  return guarded([&]() -> int16_t {
    Session &s = startedSession();
    TableHandle &handle = te::tableHandle(s, tableHandle);
    if (!lockHandle) return kInvalidArgument;
    if (handle.store->onServer()) return lockOnServer(s, handle, *lockHandle);
    const HandleKey me = handle.key(s.token);
    // A record another handle holds is refused at once, with no
    // transaction: retrying at once costs its holder next to nothing.
    if (handle.position.onRecord() && !ownLockOn(s, tableHandle, handle.position.id))
      if (std::optional<int64_t> holder = recordLockedElsewhere(s, handle, handle.position.id)) {
        noteRefusal(s, handle, handle.position.id, *holder);
        return kRecordLocked;
      }
    uint16_t granted = 0;
    int64_t id = 0;
    std::optional<ReservedNumber> fresh;
    auto find = [&](int64_t &record) -> int16_t {
      if (int16_t problem = currentRecord(handle, record)) return problem;
      id = record;
      granted = ownLockOn(s, tableHandle, id);
      return kOk;
    };
    auto grant = [&](LockTable::Held &held, int64_t record, int64_t &holder) -> int16_t {
      if (granted) return kOk;
      if (std::optional<int64_t> other = held.recordHolder(me, record)) {
        holder = *other;
        return kRecordLocked;
      }
      if (!fresh) fresh.emplace(s.numbers);
      if (!fresh->value()) return kTooManyLocks;
      return held.addRecordLock(me, fresh->value(), record) ? kOk : kTooManyLocks;
    };
    int16_t code = runLocking(s, handle, kRecordLockRule, find, grant);
    if (code != kOk) return code;
    if (!granted)
      granted = s.locks.insert(*fresh,
                               std::make_unique<RecordLockEntry>(RecordLockEntry{tableHandle, id}));
    *lockHandle = granted;
    return kOk;
  });
}

int16_t te_record_unlock(uint16_t tableHandle, uint16_t lockHandle) {
  return guarded([&]() -> int16_t {
    Session &s = startedSession();
    TableHandle &handle = te::tableHandle(s, tableHandle);
    if (const RecordLockEntry *lost = s.locks.find(lockHandle);
        lost && lost->table == tableHandle && lost->lost) {
      // Its release tells the holder that the lock had ended already.
      s.locks.remove(lockHandle);
      return kInvalidLockHandle;
    }
    const RecordLockEntry &entry = lockOf(s, tableHandle, lockHandle);
    if (handle.store->onServer()) {
      if (int16_t code = unlockServerRecord(s, handle, entry.recordId)) return code;
    } else if (int16_t code = releaseLocks(
                   s, *handle.store,
                   [&](LockTable::Held &held) { held.releaseRecordLock(s.token, lockHandle); },
                   entry.recordId))
      return code;
    s.locks.remove(lockHandle);
    return kOk;
  });
}

int16_t te_goto_locked(uint16_t tableHandle, uint16_t lockHandle) {
  return guarded([&]() -> int16_t {
    Session &s = startedSession();
    TableHandle &handle = te::tableHandle(s, tableHandle);
    int64_t id = lockOf(s, tableHandle, lockHandle).recordId;
    Position position;
    int16_t code = runUnderLocks(s, handle, TxKind::Read, kReadRule, [&]() -> int16_t {
      std::optional<Position> found = positionIn(handle, id);
      if (!found) return kRecordDeleted;
      position = std::move(*found);
      return kOk;
    });
    if (code != kOk) return code;
    handle.position = std::move(position);
    handle.reportedNumber = 0;
    return kOk;
  });
}

}  // extern "C"
