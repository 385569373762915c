// fault_vfs.cc: the fault VFS: a shim over the default VFS whose files count
// their reads, writes, syncs and locks and fail the armed one.
#include "fault_vfs.h"

#include <sqlite3.h>

#include <atomic>

namespace fault_vfs {
namespace {

// What one file operation is, for counting.
enum class Operation : uint8_t { Read, Write, Sync, Lock };

// The armed fault. `armed` is written last by arm() and first by disarm(),
// so a file operation never sees half a plan.
struct Plan {
  std::atomic<bool> armed{false};
  Kind kind = Kind::Read;
  uint64_t failAt = 0;
  bool persistent = false;
  std::atomic<uint64_t> seen{0};
  std::atomic<bool> fired{false};
};
Plan plan;

Operation countedOperation(Kind kind) {
  switch (kind) {
    case Kind::Read:
      return Operation::Read;
    case Kind::Write:
    case Kind::DiskFull:
      return Operation::Write;
    case Kind::Sync:
      return Operation::Sync;
    case Kind::Lock:
      return Operation::Lock;
  }
  return Operation::Read;
}

int errorCode(Kind kind) {
  switch (kind) {
    case Kind::Read:
      return SQLITE_IOERR_READ;
    case Kind::Write:
      return SQLITE_IOERR_WRITE;
    case Kind::Sync:
      return SQLITE_IOERR_FSYNC;
    case Kind::Lock:
      return SQLITE_IOERR_LOCK;
    case Kind::DiskFull:
      return SQLITE_FULL;
  }
  return SQLITE_IOERR;
}

// Counts `operation` against the armed fault: the error code it must fail
// with, or SQLITE_OK.
int injectedFault(Operation operation) {
  if (!plan.armed.load()) return SQLITE_OK;
  if (countedOperation(plan.kind) != operation) return SQLITE_OK;
  uint64_t number = ++plan.seen;
  bool fails = number == plan.failAt || (plan.persistent && number > plan.failAt);
  if (!fails) return SQLITE_OK;
  plan.fired = true;
  return errorCode(plan.kind);
}

// ---- Files ----------------------------------------------------------------

// A file of the fault VFS: SQLite's view of it, then the wrapped VFS's own
// file object, which lives right behind it in the same allocation.
struct FaultFile {
  sqlite3_file base;
  sqlite3_file *real;
};

sqlite3_file *realFile(sqlite3_file *file) {
  return reinterpret_cast<FaultFile *>(file)->real;
}

int fileClose(sqlite3_file *file) {
  sqlite3_file *real = realFile(file);
  int rc = real->pMethods ? real->pMethods->xClose(real) : SQLITE_OK;
  file->pMethods = nullptr;
  return rc;
}

int fileRead(sqlite3_file *file, void *buffer, int amount, sqlite3_int64 offset) {
  if (int rc = injectedFault(Operation::Read)) return rc;
  sqlite3_file *real = realFile(file);
  return real->pMethods->xRead(real, buffer, amount, offset);
}

int fileWrite(sqlite3_file *file, const void *buffer, int amount, sqlite3_int64 offset) {
  if (int rc = injectedFault(Operation::Write)) return rc;
  sqlite3_file *real = realFile(file);
  return real->pMethods->xWrite(real, buffer, amount, offset);
}

int fileTruncate(sqlite3_file *file, sqlite3_int64 size) {
  sqlite3_file *real = realFile(file);
  return real->pMethods->xTruncate(real, size);
}

// A sync that does not fail skips the flush (see the header).
int fileSync(sqlite3_file *, int) {
  return injectedFault(Operation::Sync);
}

int fileSize(sqlite3_file *file, sqlite3_int64 *size) {
  sqlite3_file *real = realFile(file);
  return real->pMethods->xFileSize(real, size);
}

int fileLock(sqlite3_file *file, int level) {
  if (int rc = injectedFault(Operation::Lock)) return rc;
  sqlite3_file *real = realFile(file);
  return real->pMethods->xLock(real, level);
}

int fileUnlock(sqlite3_file *file, int level) {
  sqlite3_file *real = realFile(file);
  return real->pMethods->xUnlock(real, level);
}

int fileCheckReservedLock(sqlite3_file *file, int *reserved) {
  sqlite3_file *real = realFile(file);
  return real->pMethods->xCheckReservedLock(real, reserved);
}

int fileControl(sqlite3_file *file, int op, void *argument) {
  sqlite3_file *real = realFile(file);
  return real->pMethods->xFileControl(real, op, argument);
}

int fileSectorSize(sqlite3_file *file) {
  sqlite3_file *real = realFile(file);
  return real->pMethods->xSectorSize(real);
}

int fileDeviceCharacteristics(sqlite3_file *file) {
  sqlite3_file *real = realFile(file);
  return real->pMethods->xDeviceCharacteristics(real);
}

bool hasSharedMemory(const sqlite3_file *real) {
  return real->pMethods->iVersion >= 2;
}

int fileShmMap(sqlite3_file *file, int region, int size, int extend, void volatile **memory) {
  sqlite3_file *real = realFile(file);
  if (!hasSharedMemory(real)) return SQLITE_IOERR_SHMMAP;
  return real->pMethods->xShmMap(real, region, size, extend, memory);
}

int fileShmLock(sqlite3_file *file, int offset, int count, int flags) {
  if (flags & SQLITE_SHM_LOCK)
    if (int rc = injectedFault(Operation::Lock)) return rc;
  sqlite3_file *real = realFile(file);
  if (!hasSharedMemory(real)) return SQLITE_IOERR_SHMLOCK;
  return real->pMethods->xShmLock(real, offset, count, flags);
}

void fileShmBarrier(sqlite3_file *file) {
  sqlite3_file *real = realFile(file);
  if (hasSharedMemory(real)) real->pMethods->xShmBarrier(real);
}

int fileShmUnmap(sqlite3_file *file, int deleteFlag) {
  sqlite3_file *real = realFile(file);
  if (!hasSharedMemory(real)) return SQLITE_OK;
  return real->pMethods->xShmUnmap(real, deleteFlag);
}

// Version 2: shared memory for the write-ahead log, but no memory-mapped
// reads (xFetch), so every page read is counted.
const sqlite3_io_methods kFileMethods = {
    2,
    fileClose,
    fileRead,
    fileWrite,
    fileTruncate,
    fileSync,
    fileSize,
    fileLock,
    fileUnlock,
    fileCheckReservedLock,
    fileControl,
    fileSectorSize,
    fileDeviceCharacteristics,
    fileShmMap,
    fileShmLock,
    fileShmBarrier,
    fileShmUnmap,
    nullptr,
    nullptr,
};

// ---- The VFS ----------------------------------------------------------------

sqlite3_vfs faultVfs;

sqlite3_vfs *wrapped(sqlite3_vfs *vfs) {
  return static_cast<sqlite3_vfs *>(vfs->pAppData);
}

int vfsOpen(sqlite3_vfs *vfs, const char *name, sqlite3_file *file, int flags, int *outFlags) {
  auto *faultFile = reinterpret_cast<FaultFile *>(file);
  faultFile->real = reinterpret_cast<sqlite3_file *>(faultFile + 1);
  faultFile->real->pMethods = nullptr;
  sqlite3_vfs *inner = wrapped(vfs);
  int rc = inner->xOpen(inner, name, faultFile->real, flags, outFlags);
  file->pMethods = faultFile->real->pMethods ? &kFileMethods : nullptr;
  return rc;
}

int vfsDelete(sqlite3_vfs *vfs, const char *name, int syncDir) {
  return wrapped(vfs)->xDelete(wrapped(vfs), name, syncDir);
}

int vfsAccess(sqlite3_vfs *vfs, const char *name, int flags, int *result) {
  return wrapped(vfs)->xAccess(wrapped(vfs), name, flags, result);
}

int vfsFullPathname(sqlite3_vfs *vfs, const char *name, int size, char *out) {
  return wrapped(vfs)->xFullPathname(wrapped(vfs), name, size, out);
}

void *vfsDlOpen(sqlite3_vfs *vfs, const char *name) {
  return wrapped(vfs)->xDlOpen(wrapped(vfs), name);
}

void vfsDlError(sqlite3_vfs *vfs, int size, char *message) {
  wrapped(vfs)->xDlError(wrapped(vfs), size, message);
}

void (*vfsDlSym(sqlite3_vfs *vfs, void *library, const char *symbol))(void) {
  return wrapped(vfs)->xDlSym(wrapped(vfs), library, symbol);
}

void vfsDlClose(sqlite3_vfs *vfs, void *library) {
  wrapped(vfs)->xDlClose(wrapped(vfs), library);
}

int vfsRandomness(sqlite3_vfs *vfs, int size, char *out) {
  return wrapped(vfs)->xRandomness(wrapped(vfs), size, out);
}

int vfsSleep(sqlite3_vfs *vfs, int microseconds) {
  return wrapped(vfs)->xSleep(wrapped(vfs), microseconds);
}

int vfsCurrentTime(sqlite3_vfs *vfs, double *now) {
  return wrapped(vfs)->xCurrentTime(wrapped(vfs), now);
}

int vfsGetLastError(sqlite3_vfs *vfs, int size, char *message) {
  return wrapped(vfs)->xGetLastError(wrapped(vfs), size, message);
}

int vfsCurrentTimeInt64(sqlite3_vfs *vfs, sqlite3_int64 *now) {
  sqlite3_vfs *inner = wrapped(vfs);
  if (inner->iVersion >= 2 && inner->xCurrentTimeInt64) return inner->xCurrentTimeInt64(inner, now);
  double days = 0;
  int rc = inner->xCurrentTime(inner, &days);
  *now = static_cast<sqlite3_int64>(days * 86400000.0);
  return rc;
}

bool registerFaultVfs() {
  if (sqlite3_initialize() != SQLITE_OK) return false;
  sqlite3_vfs *inner = sqlite3_vfs_find(nullptr);
  if (!inner) return false;
  faultVfs.iVersion = 2;
  faultVfs.szOsFile = static_cast<int>(sizeof(FaultFile)) + inner->szOsFile;
  faultVfs.mxPathname = inner->mxPathname;
  faultVfs.zName = "fault";
  faultVfs.pAppData = inner;
  faultVfs.xOpen = vfsOpen;
  faultVfs.xDelete = vfsDelete;
  faultVfs.xAccess = vfsAccess;
  faultVfs.xFullPathname = vfsFullPathname;
  faultVfs.xDlOpen = vfsDlOpen;
  faultVfs.xDlError = vfsDlError;
  faultVfs.xDlSym = vfsDlSym;
  faultVfs.xDlClose = vfsDlClose;
  faultVfs.xRandomness = vfsRandomness;
  faultVfs.xSleep = vfsSleep;
  faultVfs.xCurrentTime = vfsCurrentTime;
  faultVfs.xGetLastError = vfsGetLastError;
  faultVfs.xCurrentTimeInt64 = vfsCurrentTimeInt64;
  return sqlite3_vfs_register(&faultVfs, 1) == SQLITE_OK;
}

}  // namespace

const char *kindName(Kind kind) {
  switch (kind) {
    case Kind::Read:
      return "read";
    case Kind::Write:
      return "write";
    case Kind::Sync:
      return "sync";
    case Kind::Lock:
      return "lock";
    case Kind::DiskFull:
      return "disk full";
  }
  return "?";
}

bool install() {
  static const bool installed = registerFaultVfs();
  return installed;
}

void arm(Kind kind, uint64_t n, bool persistent) {
  plan.armed = false;
  plan.kind = kind;
  plan.failAt = n;
  plan.persistent = persistent;
  plan.seen = 0;
  plan.fired = false;
  plan.armed = true;
}

void disarm() {
  plan.armed = false;
}

uint64_t seen() {
  return plan.seen.load();
}

bool fired() {
  return plan.fired.load();
}

}  // namespace fault_vfs
