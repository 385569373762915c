// table_claim.cc: the life-cycle claim on NAME.lck's life byte.
#include "table_claim.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "lock_bytes.h"
#include "result_codes.h"

namespace te {

namespace {

using Clock = std::chrono::steady_clock;

// True when `path` names the very file open as `fd`.
bool namesFile(int fd, const std::string &path) {
  struct stat open {
  }, named{};
  if (::fstat(fd, &open) != 0 || ::stat(path.c_str(), &named) != 0) return false;
  // Inode numbers are unique only within one device, so both must match.
  return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

}  // namespace

int16_t TableClaim::take(Session &s, const TablePaths &paths, std::optional<TableClaim> &claim) {
  auto deadline = Clock::now() + s.settings.lockWait;
  for (;;) {
    LiveFile file = LiveFile::open(paths.lck, true);
    if (!file.isOpen()) {
      claim.emplace(LiveFile());
      return kOk;
    }
    int fd = file.descriptor();
    // Read before the lock is tried, so that a release between a failed try and the wait already
    // counts as a change past `seen`.
    uint32_t seen = file.signal().current();
    if (placeByteLock(fd, kLifeByte, 1, F_WRLCK)) {
      // A lock on a file that has lost its name keeps out nobody who opens the path afresh.
      if (namesFile(fd, paths.lck)) {
        claim.emplace(std::move(file));
        return kOk;
      }
      // The name holds another liveness file by now: claim that one.
      placeByteLock(fd, kLifeByte, 1, F_UNLCK);
      file.signal().notify();
    } else {
      std::optional<ForeignLock> other = foreignLock(fd, kLifeByte, 1, F_WRLCK);
      // A read lock is a session's share, so the claim is refused at once. A write lock is another
      // claim, which is waited for until the deadline; so is a lock that has gone since the try.
      if (other && other->type == F_RDLCK) return kTableIsOpen;
      auto now = Clock::now();
      if (now >= deadline) return kTableIsOpen;
      file.signal().waitPast(seen, deadline - now);
    }
    if (Clock::now() >= deadline) return kTableIsOpen;
  }
}

TableClaim::~TableClaim() {
  if (!file_.isOpen()) return;
  // Unlocked before the notify, so that a woken waiter finds the byte free.
  placeByteLock(file_.descriptor(), kLifeByte, 1, F_UNLCK);
  file_.signal().notify();
}

bool OpeningShare::take(const TablePaths &paths, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    file_ = LiveFile::open(paths.lck, true);
    if (!file_.isOpen()) return true;
    uint32_t seen = file_.signal().current();
    // Read locks go together, so other sessions' shares don't delay this one; a claim's write lock
    // does.
    if (placeByteLock(file_.descriptor(), kLifeByte, 1, F_RDLCK)) {
      if (namesFile(file_.descriptor(), paths.lck)) return true;
      continue;  // a claim removed the file before the share was taken
    }
    auto now = Clock::now();
    if (now >= deadline) return false;
    file_.signal().waitPast(seen, deadline - now);
  }
}

void OpeningShare::pause(std::chrono::steady_clock::time_point deadline) const {
  file_.signal().waitPast(file_.signal().current(), deadline - Clock::now());
}

Entry enterTable(TableStore &store) {
  int fd = store.registry().liveFile().descriptor();
  if (!placeByteLock(fd, kLifeByte, 1, F_RDLCK)) return Entry::Claimed;
  // Looked at only once the share is held: from then on no claim can change the files between this
  // check and the return.
  std::optional<FileKey> now = fileKey(store.paths().db);
  if (namesFile(fd, store.paths().lck) && now && *now == store.key()) return Entry::Entered;
  placeByteLock(fd, kLifeByte, 1, F_UNLCK);
  return Entry::Stale;
}

void leaveTable(TableStore &store) {
  // On the server the store's connection holds the Open key until it closes.
  if (store.onServer()) return;
  const LiveFile &live = store.registry().liveFile();
  placeByteLock(live.descriptor(), kLifeByte, 1, F_UNLCK);
  // Wakes claims and openings that wait on this file's signal, after the byte is free.
  live.signal().notify();
}

}  // namespace te
