// table_paths.cc: table file names and small file helpers.
#include "table_paths.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine_error.h"
#include "table_meta.h"

namespace te {

namespace {
// Room kept for the longest suffix the engine adds to a name
// (".db.tmp" and 8 hex digits, ".db-journal").
constexpr size_t kSuffixRoom = 24;
// PATH_MAX counts the terminating zero, hence the 1 taken off. With Linux's 4096 this leaves 4096
// - 1 - 24 = 4071 bytes.
constexpr size_t kMaxTableNameLength = PATH_MAX - 1 - kSuffixRoom;

// Checks each part between slashes. Only the last part gets suffixes, so with a NAME_MAX of 255 it
// may have 231 bytes and a folder 255. Empty parts, as in "a//b", pass.
bool componentsFit(const std::string &name) {
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    bool lastPart = end == std::string::npos;
    if (lastPart) end = name.size();
    size_t length = end - start;
    if (length > (lastPart ? NAME_MAX - kSuffixRoom : NAME_MAX)) return false;
    start = end + 1;
  }
  return true;
}
}  // namespace

TablePaths tablePaths(const char *name) {
  if (!name) fail(kInvalidArgument);
  // Reading one byte past the limit is enough to tell that a name is too long, without scanning
  // the rest.
  size_t length = strnlen(name, kMaxTableNameLength + 1);
  if (length == 0 || length > kMaxTableNameLength) fail(kInvalidTableName);
  std::string text(name, length);
  if (text.back() == '/' || !componentsFit(text)) fail(kInvalidTableName);
  TablePaths paths;
  paths.name = text;
  paths.db = text + ".db";
  paths.px = text + ".px";
  paths.lck = text + ".lck";
  return paths;
}

std::string serverTableName(const char *name) {
  if (!name) fail(kInvalidArgument);
  size_t length = strnlen(name, kMaxTableNameLength + 1);
  std::string text(name, length);
  for (char &c : text)
    if (c == '\\') c = '/';
  // Only the checks and the name of tablePaths are used, not its file paths. The copy above may
  // hold one byte more than allowed, so an overlong name is still refused here.
  return tablePaths(text.c_str()).name;
}

std::string sqliteFileName(const std::string &path) {
  return !path.empty() && path.front() == '/' ? path : "./" + path;
}

std::string TablePaths::sqlitePath() const {
  return sqliteFileName(db);
}

// ENOENT is taken to mean a missing folder. A caller for whom the file itself may be missing has
// to handle that first, as writeProblem does.
int16_t resultForErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return kDirectoryNotFound;
    case EACCES:
    case EPERM:
      return kNoAccessToDirectory;
    case EROFS:
      return kTableWriteProtected;
    case ENOSPC:
    case EDQUOT:
      return kDiskFull;
    case EEXIST:
      return kInvalidArgument;
    case ENAMETOOLONG:
      return kInvalidTableName;
    case ENOMEM:
      return kOutOfMemory;
    default:
      return kSystemError;
  }
}

int16_t writeRefusal(int error) {
  return error == EROFS || error == EACCES || error == EPERM ? kTableWriteProtected
                                                             : resultForErrno(error);
}

int16_t writeProblem(const TablePaths &paths) {
  std::string folder = paths.directory();
  // Search permission comes first: without it the later checks would fail with EACCES too and
  // report write protection instead of an unreachable folder.
  if (::access(folder.c_str(), X_OK) != 0) return resultForErrno(errno);
  if (::access(folder.c_str(), W_OK) != 0) return writeRefusal(errno);
  // A missing NAME.db is no problem, since the folder was just found writable.
  if (::access(paths.db.c_str(), W_OK) != 0 && errno != ENOENT) return writeRefusal(errno);
  return kOk;
}

std::string TablePaths::directory() const {
  size_t slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  // For "/orders" the general case below would give an empty text instead of the root.
  if (slash == 0) return "/";
  return name.substr(0, slash);
}

int16_t directoryProblem(const TablePaths &paths) {
  struct stat info {};
  if (::stat(paths.directory().c_str(), &info) != 0)
    return errno == EACCES ? kNoAccessToDirectory : kDirectoryNotFound;
  return S_ISDIR(info.st_mode) ? kOk : kDirectoryNotFound;
}

bool isRegularFile(const std::string &path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// lstat does not follow links, so a dangling link counts as existing, while isRegularFile looks at
// the link's target.
bool pathExists(const std::string &path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

void removeFile(const std::string &path) {
  ::unlink(path.c_str());
}

std::optional<FileKey> fileKey(const std::string &path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileKey{info.st_dev, info.st_ino};
}

// Eight hex digits keep ".db.tmp" plus digits at 15 bytes, within kSuffixRoom. Nothing checks here
// that the name is unused.
std::string temporaryNameFor(const std::string &path) {
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, ".tmp%08x", static_cast<unsigned>(randomNumber()));
  return path + suffix;
}

}  // namespace te
