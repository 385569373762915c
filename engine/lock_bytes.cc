// lock_bytes.cc: open-file-description byte locks on NAME.lck.
#include "lock_bytes.h"

#include <fcntl.h>

#include <cerrno>

namespace te {

namespace {
struct flock rangeOf(off_t start, off_t length, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  // The F_OFD_ commands fail with EINVAL unless l_pid is zero.
  lock.l_pid = 0;
  return lock;
}
}  // namespace

bool placeByteLock(int fd, off_t start, off_t length, short type) {
  // To fcntl a length of 0 means up to the end of the file and beyond, so it is refused here.
  if (fd < 0 || length <= 0) return false;
  struct flock lock = rangeOf(start, length, type);
  int rc;
  do {
    rc = ::fcntl(fd, F_OFD_SETLK, &lock);
  } while (rc < 0 && errno == EINTR);
  return rc == 0;
}

// Probing with F_RDLCK finds write locks only, with F_WRLCK read locks too; locks held through
// fd's own open file description never conflict.
std::optional<ForeignLock> foreignLock(int fd, off_t start, off_t length, short type) {
  if (fd < 0 || length <= 0) return std::nullopt;
  struct flock lock = rangeOf(start, length, type);
  if (::fcntl(fd, F_OFD_GETLK, &lock) != 0 || lock.l_type == F_UNLCK) return std::nullopt;
  return ForeignLock{lock.l_start, lock.l_type};
}

}  // namespace te
