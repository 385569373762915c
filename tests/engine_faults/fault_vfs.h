// fault_vfs.h: an SQLite VFS for tests that fails chosen file operations.
//
// The fault VFS wraps the VFS that was SQLite's default when it was
// installed and becomes the default itself, so every connection the engine
// opens in the test process goes through it. While a fault is armed it
// counts the operations of the armed kind (over every file SQLite has open)
// and fails the n-th one, either once or from then on (persistent):
//   read      xRead                         gives SQLITE_IOERR_READ
//   write     xWrite                        gives SQLITE_IOERR_WRITE
//   sync      xSync                         gives SQLITE_IOERR_FSYNC
//   lock      xLock and xShmLock (taking)   give SQLITE_IOERR_LOCK
//   diskFull  xWrite                        gives SQLITE_FULL
// Everything else goes to the wrapped VFS unchanged, except that a sync
// that does not fail returns at once without touching the disk: durability
// against power loss is no concern of the tests, and skipping the flush
// keeps thousands of fault runs quick. No memory-mapped reads are offered,
// so every read of a database page is an xRead.
//
// Test code only; not thread-safe beyond what SQLite itself guarantees (the
// counters are atomic, the engine is single-threaded).
#pragma once

#include <cstdint>

namespace fault_vfs {

enum class Kind : uint8_t { Read, Write, Sync, Lock, DiskFull };

// The name of a kind for test output ("read", "disk full", ...).
const char *kindName(Kind kind);

// Registers the fault VFS as SQLite's default, once per process; later
// calls do nothing. Gives false when SQLite refused it.
bool install();

// Arms a fault: from now on the n-th operation of `kind` (n from 1) fails,
// and with `persistent` every later one of that kind fails too. Resets the
// count of operations seen.
void arm(Kind kind, uint64_t n, bool persistent);
// Lets every operation succeed again; the counts stay readable.
void disarm();

// The operations of the armed kind seen since the last arm.
uint64_t seen();
// True when the armed fault has failed at least one operation since the
// last arm.
bool fired();

}  // namespace fault_vfs
