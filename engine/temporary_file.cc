// temporary_file.cc: held temporary files and the removal of dead ones.
#include "temporary_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "engine_error.h"
#include "table_paths.h"

namespace te {

namespace {
// The byte a maker holds: far beyond SQLite's lock bytes (around 1 GiB),
// so the hold never meets SQLite's own locks on a database file.
constexpr off_t kHoldByte = off_t{1} << 50;
constexpr const char *kSideSuffixes[] = {"-journal", "-wal", "-shm"};
constexpr int kCreateAttempts = 16;

struct flock holdLock(short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = kHoldByte;
  lock.l_len = 1;
  return lock;
}

// Takes the hold on `fd` without waiting; false when another open file
// description holds it.
bool takeHold(int fd) {
  struct flock lock = holdLock(F_WRLCK);
  int rc;
  do {
    rc = ::fcntl(fd, F_OFD_SETLK, &lock);
  } while (rc < 0 && errno == EINTR);
  return rc == 0;
}

// True when `path` still names the file open on `fd`.
bool namesFile(const std::string &path, int fd) {
  struct stat named {
  }, open{};
  return ::stat(path.c_str(), &named) == 0 && ::fstat(fd, &open) == 0 &&
         named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

void removeWithSideFiles(const std::string &path) {
  removeFile(path);
  for (const char *suffix : kSideSuffixes) removeFile(path + suffix);
}

// The temporary file a directory entry belongs to: the entry itself, or
// the file whose SQLite side file it is. Empty when the entry is not one of
// `prefix`'s temporary files ("<final>.tmp" then hex digits).
std::string ownerOf(const std::string &entry, const std::string &prefix) {
  if (entry.compare(0, prefix.size(), prefix) != 0) return "";
  std::string owner = entry;
  for (const char *suffix : kSideSuffixes) {
    std::string side(suffix);
    if (owner.size() > side.size() &&
        owner.compare(owner.size() - side.size(), side.size(), side) == 0) {
      owner.resize(owner.size() - side.size());
      break;
    }
  }
  std::string digits = owner.substr(prefix.size());
  if (digits.empty() || digits.size() > 16) return "";
  for (char c : digits)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return "";
  return owner;
}

// Removes the temporary file at `path` with its side files when no live
// process holds it: takes the hold itself first, so a maker that is just
// starting on the file finds it taken and moves on to another name.
void removeIfDead(const std::string &path) {
  int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT)
      for (const char *suffix : kSideSuffixes) removeFile(path + suffix);
    return;
  }
  if (takeHold(fd) && namesFile(path, fd)) removeWithSideFiles(path);
  ::close(fd);
}
}  // namespace

TemporaryFile::TemporaryFile(const std::string &finalPath) {
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    std::string path = temporaryNameFor(finalPath);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST || errno == EINTR) continue;
      fail(resultForErrno(errno));
    }
    // Someone cleaning up may have taken the new file for a leftover in
    // the instant before the hold: then it is theirs, and another name is
    // tried.
    if (takeHold(fd) && namesFile(path, fd)) {
      path_ = std::move(path);
      fd_ = fd;
      return;
    }
    ::close(fd);
  }
  fail(kSystemError);
}

TemporaryFile::~TemporaryFile() {
  if (!kept_) removeWithSideFiles(path_);
  if (fd_ >= 0) ::close(fd_);
}

void removeDeadTemporaries(const std::string &finalPath) {
  size_t slash = finalPath.rfind('/');
  std::string folder = slash == std::string::npos ? "." : finalPath.substr(0, slash ? slash : 1);
  std::string prefix =
      (slash == std::string::npos ? finalPath : finalPath.substr(slash + 1)) + ".tmp";
  std::vector<std::string> owners;
  if (DIR *dir = ::opendir(folder.c_str())) {
    while (const dirent *entry = ::readdir(dir)) {
      std::string owner = ownerOf(entry->d_name, prefix);
      if (!owner.empty()) owners.push_back(owner);
    }
    ::closedir(dir);
  }
  std::string base = slash == std::string::npos ? "" : finalPath.substr(0, slash + 1);
  for (const std::string &owner : owners) removeIfDead(base + owner);
}

void removeDeadTemporaries(const TablePaths &paths) {
  removeDeadTemporaries(paths.db);
  removeDeadTemporaries(paths.px);
}

}  // namespace te
