// log_write_vfs.cc: the engine's file layer over SQLite's default one,
// writing each commit's frames to the write-ahead log at once.
#include "log_write_vfs.h"

#include <sqlite3.h>

#include <cstddef>
#include <cstring>

namespace te {

namespace {

constexpr const char kVfsName[] = "te_log_writes";
// The most bytes of log writes gathered before they are written: a
// commit's frames (a few KiB for a record write), or part of a write batch.
// SQLite's own file layer takes writes below 128 KiB only (the largest it
// makes itself is a page of 64 KiB and its frame header).
constexpr int kGatheredBytes = 64 * 1024;
// The size of a log frame's header, which SQLite writes alone right before
// the frame's page; bytes 4 to 7 (the database size after the commit) are
// not zero only in a commit's last frame.
constexpr int kFrameHeaderBytes = 24;

// A write-ahead log opened through the layer: the system's file after it,
// and the writes gathered for it, which follow each other from `start`.
struct LogFile {
  sqlite3_file file;  // its pMethods: kLogMethods
  sqlite3_file *real;
  unsigned char *gathered;
  int length;
  sqlite3_int64 start;
  bool commitEnds;  // the next write completes a commit's last frame
};

// Where the system's file goes in the space SQLite gives an open file.
constexpr int kRealOffset = static_cast<int>((sizeof(LogFile) + alignof(std::max_align_t) - 1) /
                                             alignof(std::max_align_t) * alignof(std::max_align_t));

sqlite3_vfs *system() {
  static sqlite3_vfs *found = sqlite3_vfs_find(nullptr);
  return found;
}

LogFile &logOf(sqlite3_file *file) {
  return *reinterpret_cast<LogFile *>(file);
}

const sqlite3_io_methods &realMethods(const LogFile &log) {
  return *log.real->pMethods;
}

// Writes what is gathered; SQLite's result of the write.
int writeGathered(LogFile &log) {
  if (log.length == 0) return SQLITE_OK;
  int rc = realMethods(log).xWrite(log.real, log.gathered, log.length, log.start);
  log.length = 0;
  log.commitEnds = false;
  return rc;
}

// True when bytes of the frame header `data` of `amount` bytes say that
// its frame ends a commit.
bool endsCommit(const void *data, int amount) {
  if (amount != kFrameHeaderBytes) return false;
  const auto *bytes = static_cast<const unsigned char *>(data);
  return (bytes[4] | bytes[5] | bytes[6] | bytes[7]) != 0;
}

int logWrite(sqlite3_file *file, const void *data, int amount, sqlite3_int64 offset) {
  LogFile &log = logOf(file);
  const bool follows =
      log.length > 0 && offset == log.start + log.length && amount <= kGatheredBytes - log.length;
  if (!follows) {
    if (int rc = writeGathered(log); rc != SQLITE_OK) return rc;
    if (amount > kGatheredBytes) return realMethods(log).xWrite(log.real, data, amount, offset);
    log.start = offset;
  }
  if (!log.gathered) {
    log.gathered = static_cast<unsigned char *>(sqlite3_malloc(kGatheredBytes));
    if (!log.gathered) return realMethods(log).xWrite(log.real, data, amount, offset);
  }
  std::memcpy(log.gathered + log.length, data, static_cast<size_t>(amount));
  log.length += amount;
  if (log.commitEnds) return writeGathered(log);
  log.commitEnds = endsCommit(data, amount);
  return SQLITE_OK;
}

int logClose(sqlite3_file *file) {
  LogFile &log = logOf(file);
  int written = writeGathered(log);
  int closed = realMethods(log).xClose(log.real);
  sqlite3_free(log.gathered);
  log.gathered = nullptr;
  return written != SQLITE_OK ? written : closed;
}

// Every other call on the log first writes what is gathered, so that the
// file is as SQLite wrote it whenever anything looks at it.
#define TE_AFTER_GATHERED(call)                                \
  LogFile &log = logOf(file);                                  \
  if (int rc = writeGathered(log); rc != SQLITE_OK) return rc; \
  return realMethods(log).call

int logRead(sqlite3_file *file, void *into, int amount, sqlite3_int64 offset) {
  TE_AFTER_GATHERED(xRead(log.real, into, amount, offset));
}
int logTruncate(sqlite3_file *file, sqlite3_int64 size) {
  TE_AFTER_GATHERED(xTruncate(log.real, size));
}
int logSync(sqlite3_file *file, int flags) {
  TE_AFTER_GATHERED(xSync(log.real, flags));
}
int logFileSize(sqlite3_file *file, sqlite3_int64 *size) {
  TE_AFTER_GATHERED(xFileSize(log.real, size));
}
int logLock(sqlite3_file *file, int level) {
  TE_AFTER_GATHERED(xLock(log.real, level));
}
int logUnlock(sqlite3_file *file, int level) {
  TE_AFTER_GATHERED(xUnlock(log.real, level));
}
int logCheckReservedLock(sqlite3_file *file, int *result) {
  TE_AFTER_GATHERED(xCheckReservedLock(log.real, result));
}
int logFileControl(sqlite3_file *file, int op, void *argument) {
  TE_AFTER_GATHERED(xFileControl(log.real, op, argument));
}
int logShmMap(sqlite3_file *file, int page, int pageSize, int extend, void volatile **mapped) {
  TE_AFTER_GATHERED(xShmMap(log.real, page, pageSize, extend, mapped));
}
int logShmLock(sqlite3_file *file, int offset, int n, int flags) {
  TE_AFTER_GATHERED(xShmLock(log.real, offset, n, flags));
}
int logShmUnmap(sqlite3_file *file, int deleteFlag) {
  TE_AFTER_GATHERED(xShmUnmap(log.real, deleteFlag));
}
int logFetch(sqlite3_file *file, sqlite3_int64 offset, int amount, void **into) {
  TE_AFTER_GATHERED(xFetch(log.real, offset, amount, into));
}
int logUnfetch(sqlite3_file *file, sqlite3_int64 offset, void *page) {
  TE_AFTER_GATHERED(xUnfetch(log.real, offset, page));
}
#undef TE_AFTER_GATHERED

int logSectorSize(sqlite3_file *file) {
  LogFile &log = logOf(file);
  return realMethods(log).xSectorSize(log.real);
}
int logDeviceCharacteristics(sqlite3_file *file) {
  LogFile &log = logOf(file);
  return realMethods(log).xDeviceCharacteristics(log.real);
}
void logShmBarrier(sqlite3_file *file) {
  LogFile &log = logOf(file);
  writeGathered(log);  // nothing is gathered here: SQLite writes no frame while it publishes
  realMethods(log).xShmBarrier(log.real);
}

// The methods of a log whose system file has `version` of them (the
// default layer's files have version 3: every method).
sqlite3_io_methods logMethods(int version) {
  sqlite3_io_methods methods{};
  methods.iVersion = version;
  methods.xClose = logClose;
  methods.xRead = logRead;
  methods.xWrite = logWrite;
  methods.xTruncate = logTruncate;
  methods.xSync = logSync;
  methods.xFileSize = logFileSize;
  methods.xLock = logLock;
  methods.xUnlock = logUnlock;
  methods.xCheckReservedLock = logCheckReservedLock;
  methods.xFileControl = logFileControl;
  methods.xSectorSize = logSectorSize;
  methods.xDeviceCharacteristics = logDeviceCharacteristics;
  if (version >= 2) {
    methods.xShmMap = logShmMap;
    methods.xShmLock = logShmLock;
    methods.xShmBarrier = logShmBarrier;
    methods.xShmUnmap = logShmUnmap;
  }
  if (version >= 3) {
    methods.xFetch = logFetch;
    methods.xUnfetch = logUnfetch;
  }
  return methods;
}

const sqlite3_io_methods *logMethodsFor(const sqlite3_io_methods &real) {
  static const sqlite3_io_methods byVersion[] = {logMethods(1), logMethods(2), logMethods(3)};
  int version = real.iVersion < 1 ? 1 : real.iVersion > 3 ? 3 : real.iVersion;
  return &byVersion[version - 1];
}

// Opens every file as the system layer does; a write-ahead log behind a
// LogFile.
int openFile(sqlite3_vfs *, sqlite3_filename name, sqlite3_file *file, int flags, int *outFlags) {
  if (!(flags & SQLITE_OPEN_WAL)) return system()->xOpen(system(), name, file, flags, outFlags);
  LogFile &log = logOf(file);
  log = LogFile{
      {nullptr}, reinterpret_cast<sqlite3_file *>(reinterpret_cast<char *>(file) + kRealOffset),
      nullptr,   0,
      0,         false};
  std::memset(log.real, 0, static_cast<size_t>(system()->szOsFile));
  int rc = system()->xOpen(system(), name, log.real, flags, outFlags);
  log.file.pMethods = log.real->pMethods ? logMethodsFor(*log.real->pMethods) : nullptr;
  return rc;
}

// The rest goes to the system layer as it is.
int deleteFile(sqlite3_vfs *, const char *name, int syncDirectory) {
  return system()->xDelete(system(), name, syncDirectory);
}
int access(sqlite3_vfs *, const char *name, int flags, int *result) {
  return system()->xAccess(system(), name, flags, result);
}
int fullPathname(sqlite3_vfs *, const char *name, int size, char *into) {
  return system()->xFullPathname(system(), name, size, into);
}
void *dlOpen(sqlite3_vfs *, const char *name) {
  return system()->xDlOpen(system(), name);
}
void dlError(sqlite3_vfs *, int size, char *into) {
  system()->xDlError(system(), size, into);
}
void (*dlSym(sqlite3_vfs *, void *library, const char *symbol))(void) {
  return system()->xDlSym(system(), library, symbol);
}
void dlClose(sqlite3_vfs *, void *library) {
  system()->xDlClose(system(), library);
}
int randomness(sqlite3_vfs *, int size, char *into) {
  return system()->xRandomness(system(), size, into);
}
int sleepFor(sqlite3_vfs *, int microseconds) {
  return system()->xSleep(system(), microseconds);
}
int currentTime(sqlite3_vfs *, double *now) {
  return system()->xCurrentTime(system(), now);
}
int lastError(sqlite3_vfs *, int size, char *into) {
  return system()->xGetLastError ? system()->xGetLastError(system(), size, into) : 0;
}
int currentTimeInt64(sqlite3_vfs *, sqlite3_int64 *now) {
  return system()->xCurrentTimeInt64(system(), now);
}

bool registerLayer() {
  sqlite3_vfs *below = system();
  if (!below || below->iVersion < 2 || !below->xCurrentTimeInt64) return false;
  static sqlite3_vfs layer{};
  layer.iVersion = 2;
  layer.szOsFile = kRealOffset + below->szOsFile;
  layer.mxPathname = below->mxPathname;
  layer.zName = kVfsName;
  layer.xOpen = openFile;
  layer.xDelete = deleteFile;
  layer.xAccess = access;
  layer.xFullPathname = fullPathname;
  layer.xDlOpen = dlOpen;
  layer.xDlError = dlError;
  layer.xDlSym = dlSym;
  layer.xDlClose = dlClose;
  layer.xRandomness = randomness;
  layer.xSleep = sleepFor;
  layer.xCurrentTime = currentTime;
  layer.xGetLastError = lastError;
  layer.xCurrentTimeInt64 = currentTimeInt64;
  return sqlite3_vfs_register(&layer, 0) == SQLITE_OK;
}

}  // namespace

const char *logWriteVfsName() noexcept {
  static const bool registered = registerLayer();
  return registered ? kVfsName : nullptr;
}

}  // namespace te
