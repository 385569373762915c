// server_lock_wait.cc: reads and writes of a server table inside the
// server's lock queue.
#include "server_lock_wait.h"

#include "positioning.h"
#include "result_codes.h"
#include "server_locks.h"

namespace te {

namespace {

// Notes the holder behind a refusal in the session.
int16_t refused(Session &s, const ServerLocks &locks, int16_t code) {
  if (code == kRecordLocked || code == kTableLocked) s.lockHolder = locks.holder();
  return code;
}

// A read of the handle's table in a transaction of its own, its lock
// taken as ServerLocks::beginRead says.
int16_t readUnderServerLocks(Session &s, TableHandle &handle, ServerLocks &locks,
                             const std::function<int16_t()> &body, bool waiting) {
  Transaction tx(handle.db(), TxKind::Read);
  if (int16_t code = locks.beginRead(handle.number, waiting)) return refused(s, locks, code);
  int16_t code = body();
  tx.commit();
  return code;
}

}  // namespace

ServerLocks &serverLocksOf(const Session &s, TableHandle &handle) {
  ServerLocks &locks = *handle.store->serverLocks();
  locks.setWaits({s.settings.lockWait, std::chrono::milliseconds{s.settings.busyTimeoutMs},
                  s.settings.recordLineWait});
  return locks;
}

int16_t runUnderServerLocks(Session &s, TableHandle &handle, TxKind kind,
                            const std::function<int16_t()> &body) {
  ServerLocks &locks = serverLocksOf(s, handle);
  if (kind == TxKind::Read) {
    // The read's lock is only tried with its beginning at first; when
    // another session holds a full lock, the read runs again and waits for
    // it. The body saw no answer of the server before that.
    try {
      return readUnderServerLocks(s, handle, locks, body, false);
    } catch (const ReadGateClosed &) {
      return readUnderServerLocks(s, handle, locks, body, true);
    }
  }
  // The write's lock request goes with its first statement: a refusal
  // comes back as that statement's failure (or the commit's), and the
  // server ran nothing of the write after it.
  int16_t code = kOk;
  try {
    Transaction tx(handle.db(), kind);
    code = locks.beginWriteLater(handle.number);
    if (code != kOk) return refused(s, locks, code);
    code = body();
    if (code == kOk) tx.commit();
  } catch (const SqlError &failure) {
    locks.endWrite(false);
    if (!failure.lockRefusal()) throw;
    return refused(s, locks, locks.noteRefusal(failure));
  } catch (...) {
    locks.endWrite(false);
    throw;
  }
  // Once the transaction has ended: a committed write's deleted records
  // lose their locks.
  locks.endWrite(code == kOk);
  return code;
}

int16_t changeServerRecord(Session &s, TableHandle &handle, int64_t id) {
  ServerLocks &locks = *handle.store->serverLocks();
  return refused(s, locks, locks.changeRecordLater(handle.number, id));
}

int16_t lockServerTable(Session &s, TableHandle &handle, int type) {
  ServerLocks &locks = serverLocksOf(s, handle);
  if (int16_t code = locks.lockTable(handle.number, type)) return refused(s, locks, code);
  ++handle.tableLocks[static_cast<size_t>(type)];
  return kOk;
}

int16_t unlockServerTable(Session &s, TableHandle &handle, int type) {
  ServerLocks &locks = serverLocksOf(s, handle);
  if (int16_t code = locks.unlockTable(handle.number, type)) return code;
  --handle.tableLocks[static_cast<size_t>(type)];
  return kOk;
}

int16_t lockServerRecord(Session &s, TableHandle &handle, int64_t &id) {
  auto current = [&] {
    return runUnderServerLocks(s, handle, TxKind::Read, [&] { return currentRecord(handle, id); });
  };
  if (!handle.position.onRecord()) return current();
  ServerLocks &locks = serverLocksOf(s, handle);
  const int64_t record = handle.position.id;
  const bool held = locks.holdsRecord(handle.number, record);
  if (int16_t code = locks.lockRecord(handle.number, record)) return refused(s, locks, code);
  // A write that deleted the record may have ended just before the lock
  // was granted: look at the record once the lock holds.
  int16_t code = current();
  if (code != kOk && !held) locks.unlockRecord(handle.number, record);
  if (code == kOk) handle.store->readCache().recheck();
  return code;
}

int16_t unlockServerRecord(Session &s, TableHandle &handle, int64_t id) {
  return serverLocksOf(s, handle).unlockRecord(handle.number, id);
}

void releaseServerHandle(TableHandle &handle) {
  handle.store->serverLocks()->releaseHandle(handle.number);
  handle.tableLocks = {};
}

}  // namespace te
