// lock_rules.h: which locks stand in the way of which requests.
//
// A lock belongs to a table handle: (token, handle). A request meets the
// locks of other handles only (of other sessions, or of the same session
// through another handle); a handle's own locks never stop it.
#pragma once

#include <cstdint>

#include "tabengine.h"

namespace te {

// One table handle of one session.
struct HandleKey {
  int64_t token = 0;
  int64_t handle = 0;
};

constexpr unsigned lockBit(int type) {
  return 1u << type;
}

// What a request asks for: it decides whom the request lets pass while
// they wait (see lock_wait.h).
enum class Request : uint8_t { Read, Write, RecordLock, TableLock };

// Which locks of other handles stand in a request's way: the table lock
// types (lockBit(type)) and whether any record lock does; and what the
// request is (for a table lock, its type).
struct LockRule {
  unsigned tableTypes = 0;
  bool recordLocks = false;
  Request request = Request::Read;
  int lockType = 0;
};

// Reading waits for another handle's full lock; writing for another
// handle's full, write or guard lock; locking a record for a full or write
// lock.
inline constexpr LockRule kReadRule{lockBit(TE_LOCK_FULL), false, Request::Read};
inline constexpr LockRule kWriteRule{
    lockBit(TE_LOCK_FULL) | lockBit(TE_LOCK_WRITE) | lockBit(TE_LOCK_GUARD), false, Request::Write};
inline constexpr LockRule kRecordLockRule{lockBit(TE_LOCK_FULL) | lockBit(TE_LOCK_WRITE), false,
                                          Request::RecordLock};
// What a table lock of `type` (TE_LOCK_FULL..TE_LOCK_PREVENT_FULL) must not
// meet held by another handle.
LockRule tableLockRule(int type);
// True when table locks of types `a` and `b` (TE_LOCK_FULL..
// TE_LOCK_PREVENT_FULL) cannot be held by two handles at once: each
// type's rule names the other.
bool tableLocksConflict(int a, int b);

// True when a write of another handle, under way, stands in the way of a
// request of `rule` (for a record lock, only a write that changes the
// record asked for, which the caller checks): the table locks that writes
// wait for wait for writes in turn.
constexpr bool waitsForWrites(const LockRule &rule) {
  if (rule.request == Request::RecordLock) return true;
  return rule.request == Request::TableLock && (kWriteRule.tableTypes & lockBit(rule.lockType));
}

}  // namespace te
