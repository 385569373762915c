// lock_rules.cc: the table locks that each table lock type must not meet.
#include "lock_rules.h"

namespace te {

// Maps each table lock type to the types it must not meet, as a bit mask that tableLocksConflict
// tests for a single type.
LockRule tableLockRule(int type) {
  constexpr unsigned full = lockBit(TE_LOCK_FULL), write = lockBit(TE_LOCK_WRITE),
                     guard = lockBit(TE_LOCK_GUARD), preventFull = lockBit(TE_LOCK_PREVENT_FULL);
  switch (type) {
    case TE_LOCK_FULL:
      return LockRule{full | write | guard | preventFull, true, Request::TableLock, type};
    case TE_LOCK_WRITE:
      return LockRule{full | write | guard, true, Request::TableLock, type};
    case TE_LOCK_GUARD:
      return LockRule{full | write, false, Request::TableLock, type};
    default:
      return LockRule{full, false, Request::TableLock, type};
  }
}

// Asking one side is enough because the masks are symmetric: write and guard name each other,
// write and prevent-full do not.
bool tableLocksConflict(int a, int b) {
  return (tableLockRule(a).tableTypes & lockBit(b)) != 0;
}

}  // namespace te
