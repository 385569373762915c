// lock_bytes.h: the byte ranges of NAME.lck and the open-file-description
// locks placed on them.
//
// Every lock here is an open-file-description lock, so the kernel drops it
// when its holder's process ends, however it ends: a dead session, waiter
// or claimer never stands in anyone's way. Session tokens lie below 2^56;
// above them, each range gives one byte to each session or ticket:
//
//   token                 the session's liveness byte (write lock)
//   kWriteIntents + token a write of the session waits for guard holders
//   kSoleIntents + token  a full or write table lock of the session waits
//   lineByte(type, ticket)  a table-lock request of `type` waits in line:
//                         one line of kLineSpan bytes per type from
//                         kTicketLine, at the byte of its ticket
//   kLifeByte             the life-cycle claim: write-locked by a delete,
//                         rename, copy-over or index change; read-locked
//                         by every session that has the table open
//   kReleaseIntents + token  a release of the session waits for SQLite's
//                         write lock; new write transactions let it pass
//   kLockTableSetup       held (write lock) by the session that sets up
//                         the lock table's mutex (lock_table.h)
//
// Probes look for write locks only (a read-lock probe): anyone who can
// merely read NAME.lck may place read locks, and those must never stand
// for a waiting request.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace te {

inline constexpr off_t kRangeSpan = off_t{1} << 56;
inline constexpr off_t kWriteIntents = kRangeSpan;
inline constexpr off_t kSoleIntents = 2 * kRangeSpan;
inline constexpr off_t kTicketLine = 3 * kRangeSpan;
inline constexpr off_t kLifeByte = 4 * kRangeSpan;
inline constexpr off_t kReleaseIntents = 5 * kRangeSpan;
inline constexpr off_t kLockTableSetup = 6 * kRangeSpan;

// The line of table-lock requests of type 1..4 (full, write, guard,
// prevent-full) starts at lineStart(type); tickets lie below kLineSpan, so
// the four lines share kTicketLine's range, and one ticket counter orders
// requests across them.
inline constexpr off_t kLineSpan = kRangeSpan / 4;
constexpr off_t lineStart(int type) {
  return kTicketLine + (type - 1) * kLineSpan;
}
constexpr off_t lineByte(int type, int64_t ticket) {
  return lineStart(type) + static_cast<off_t>(ticket);
}

// Places a lock of `type` (F_RDLCK or F_WRLCK), or removes this
// description's lock (F_UNLCK), on `length` bytes at `start` of file `fd`,
// without waiting: true when done.
bool placeByteLock(int fd, off_t start, off_t length, short type);

// A lock of another open file description on the `length` bytes at
// `start` that a lock of `type` would conflict with.
struct ForeignLock {
  off_t start = 0;
  short type = 0;
};
// The first such lock; nothing when there is none. A probe that cannot be
// made finds nothing.
std::optional<ForeignLock> foreignLock(int fd, off_t start, off_t length, short type);

}  // namespace te
