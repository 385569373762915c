// live_file.cc: the liveness file and its open-file-description locks.
#include "live_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace te {

LiveFile::~LiveFile() {
  if (fd_ >= 0) ::close(fd_);
}

LiveFile::LiveFile(LiveFile &&other) noexcept
    : fd_(other.fd_),
      signal_(std::move(other.signal_)),
      locks_(std::move(other.locks_)),
      locksTried_(other.locksTried_) {
  other.fd_ = -1;
  other.locksTried_ = false;
}

LiveFile &LiveFile::operator=(LiveFile &&other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
    signal_ = std::move(other.signal_);
    locks_ = std::move(other.locks_);
    locksTried_ = std::exchange(other.locksTried_, false);
  }
  return *this;
}

LockTable &LiveFile::lockTable() const {
  if (!locksTried_ && fd_ >= 0) {
    locks_ = LockTable::map(fd_);
    locksTried_ = locks_.mapped();  // tried again after a failure
  }
  return locks_;
}

LiveFile LiveFile::open(const std::string &path, bool create) {
  LiveFile file;
  int flags = O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0);
  do {
    file.fd_ = ::open(path.c_str(), flags, 0666);
  } while (file.fd_ < 0 && errno == EINTR);
  if (file.fd_ >= 0) file.signal_ = LockSignal::map(file.fd_);
  return file;
}

namespace {
struct flock byteOf(int64_t token, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(token);
  lock.l_len = 1;
  lock.l_pid = 0;
  return lock;
}
}  // namespace

bool LiveFile::hold(int64_t token) {
  struct flock lock = byteOf(token, F_WRLCK);
  int rc;
  do {
    rc = ::fcntl(fd_, F_OFD_SETLK, &lock);
  } while (rc < 0 && errno == EINTR);
  return rc == 0;
}

bool LiveFile::heldElsewhere(int64_t token) const {
  if (fd_ < 0) return false;
  // Probing with a read lock finds write locks only: a session holds a
  // write lock on its byte, while anyone who can merely read the file may
  // place read locks, which must keep no dead session alive.
  struct flock lock = byteOf(token, F_RDLCK);
  // A check that cannot be made counts the session as alive: a lock that
  // may still be held is never ignored.
  if (::fcntl(fd_, F_OFD_GETLK, &lock) != 0) return true;
  return lock.l_type != F_UNLCK;
}

}  // namespace te
