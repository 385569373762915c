// live_identity.cc: the identities of NAME.lck and NAME.db and the checks
// built on them.
#include "live_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "engine_error.h"
#include "lock_registry.h"
#include "table_meta.h"

namespace te {

namespace {
// NAME.lck's first bytes: this header, then "<device>:<inode>\n" of the
// NAME.db it serves.
constexpr const char *kRecordHeader = "tabengine liveness\n";
constexpr size_t kRecordSize = 64;
// Every byte a session locks in NAME.lck has bit 40 set (its token, or a
// range start plus its token); the one other byte locked for a while is
// the life-cycle claim's, 2^58, which belongs to no session. So the bytes
// of sessions lie in [2^40, 2^62) but for that one.
constexpr off_t kSessionBytesStart = off_t{1} << 40;
constexpr off_t kSessionBytesEnd = off_t{1} << 62;
constexpr off_t kClaimByte = off_t{1} << 58;

std::string keyText(const FileKey &key) {
  return std::to_string(static_cast<unsigned long long>(key.device)) + ":" +
         std::to_string(static_cast<unsigned long long>(key.inode));
}

// True when one reading of /proc/locks shows an open-file-description
// write lock on the byte `offset` of the file `file`; also true when it
// cannot be read.
bool oneReadingShowsWriteLock(const FileKey &file, int64_t offset) {
  std::ifstream locks("/proc/locks");
  if (!locks) return true;
  char wanted[64];
  std::snprintf(wanted, sizeof wanted, "%02x:%02x:%llu", major(file.device), minor(file.device),
                static_cast<unsigned long long>(file.inode));
  std::string line;
  while (std::getline(locks, line)) {
    // "1: OFDLCK  ADVISORY  WRITE -1 08:01:1234 1099511627776 1099511627776"
    // (waiting requests carry "->" after the number and are skipped).
    char kind[16], mode[16], access[16], where[64], end[32];
    long long pid = 0, start = 0;
    int id = 0;
    if (std::sscanf(line.c_str(), "%d: %15s %15s %15s %lld %63s %lld %31s", &id, kind, mode, access,
                    &pid, where, &start, end) != 8)
      continue;
    if (std::strcmp(kind, "OFDLCK") != 0 || std::strcmp(access, "WRITE") != 0 ||
        std::strcmp(where, wanted) != 0)
      continue;
    long long last = std::strcmp(end, "EOF") == 0 ? INT64_MAX : std::atoll(end);
    if (start <= offset && offset <= last) return true;
  }
  return false;
}

// The kernel hands /proc/locks out a page at a time and lets the lock
// lists change between pages, so one reading can pass over a lock while
// other processes take and drop theirs. A session is judged to hold its
// byte unless several readings in a row all miss it.
constexpr int kLockReadings = 5;

bool kernelShowsWriteLock(const FileKey &file, int64_t offset) {
  for (int reading = 0; reading < kLockReadings; ++reading)
    if (oneReadingShowsWriteLock(file, offset)) return true;
  return false;
}
}  // namespace

std::optional<FileKey> LiveFile::identity() const {
  struct stat info {};
  if (fd_ < 0 || ::fstat(fd_, &info) != 0) return std::nullopt;
  return FileKey{info.st_dev, info.st_ino};
}

std::optional<FileKey> LiveFile::recordedTable() const {
  if (fd_ < 0) return std::nullopt;
  char text[kRecordSize + 1] = {};
  ssize_t got = ::pread(fd_, text, kRecordSize, 0);
  if (got <= 0) return std::nullopt;
  size_t header = std::strlen(kRecordHeader);
  if (std::strncmp(text, kRecordHeader, header) != 0) return std::nullopt;
  unsigned long long device = 0, inode = 0;
  if (std::sscanf(text + header, "%llu:%llu\n", &device, &inode) != 2) return std::nullopt;
  return FileKey{static_cast<dev_t>(device), static_cast<ino_t>(inode)};
}

bool LiveFile::recordTable(const FileKey &table) const {
  std::string text = kRecordHeader + keyText(table) + "\n";
  text.resize(kRecordSize, '\0');
  ssize_t written;
  do {
    written = ::pwrite(fd_, text.data(), text.size(), 0);
  } while (written < 0 && errno == EINTR);
  if (written == static_cast<ssize_t>(text.size())) return true;
  if (written >= 0) errno = ENOSPC;
  return false;
}

bool LiveFile::anySessionHolds() const {
  if (fd_ < 0) return false;
  const std::pair<off_t, off_t> ranges[] = {{kSessionBytesStart, kClaimByte},
                                            {kClaimByte + 1, kSessionBytesEnd}};
  for (const auto &[start, end] : ranges) {
    struct flock lock {};
    lock.l_type = F_RDLCK;  // finds write locks only, as heldElsewhere
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = end - start;
    if (::fcntl(fd_, F_OFD_GETLK, &lock) != 0 || lock.l_type != F_UNLCK) return true;
  }
  return false;
}

bool sessionAlive(Connection &db, const LiveFile &live, int64_t token) {
  std::optional<FileKey> registered = readLivenessFile(db);
  if (!registered || registered == live.identity()) return live.heldElsewhere(token);
  return kernelShowsWriteLock(*registered, token);
}

bool tableReplacedUnderSessions(const LiveFile &live, const FileKey &table) {
  std::optional<FileKey> recorded = live.recordedTable();
  return recorded && *recorded != table && live.anySessionHolds();
}

bool livenessClaimNeeded(Connection &db, const LiveFile &live, const FileKey &table) {
  return readLivenessFile(db) != live.identity() || live.recordedTable() != table;
}

void claimLiveness(Connection &db, const LiveFile &live, const FileKey &table, int64_t ownToken) {
  if (!livenessClaimNeeded(db, live, table)) return;
  LockRegistry registry(db, live, ownToken);
  registry.purgeDead();
  if (registry.anySessionOpen()) fail(kSharingViolation);
  std::optional<FileKey> identity = live.identity();
  if (!identity) fail(kSystemError);
  if (!live.recordTable(table)) fail(resultForErrno(errno));
  writeLivenessFile(db, *identity);
}

}  // namespace te
