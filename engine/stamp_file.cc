// stamp_file.cc: writing and checking the primary index stamp.
#include "stamp_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "engine_error.h"
#include "table_meta.h"
#include "table_paths.h"
#include "temporary_file.h"

namespace te {

namespace {
constexpr const char *kHeader = "tabengine primary index stamp 1\n";
// A stamp is a few dozen bytes; anything longer is not one.
constexpr size_t kMaxStampSize = 1024;

std::string stampText(const std::string &identity, const Catalog &catalog) {
  std::string key = std::to_string(catalog.keyCount);
  for (int no = 1; no <= catalog.keyCount; ++no)
    key += (no == 1 ? ":" : ",") + fieldTypeText(catalog.field(no).type);
  return std::string(kHeader) + "identity " + identity + "\nkey " + key + "\n";
}

// Reads the whole file at `path` into `text`; false when it cannot be read
// or is longer than a stamp can be.
bool readSmallFile(const std::string &path, std::string &text) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  text.assign(kMaxStampSize + 1, '\0');
  size_t size = 0;
  bool readable = true;
  while (size < text.size()) {
    ssize_t n = ::read(fd, text.data() + size, text.size() - size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) readable = false;
    if (n <= 0) break;
    size += static_cast<size_t>(n);
  }
  ::close(fd);
  text.resize(size);
  return readable && size <= kMaxStampSize;
}

bool writeAll(int fd, const std::string &text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Writes `text` to `path` through a held temporary file. Throws
// EngineError.
void replaceFile(const std::string &path, const std::string &text) {
  TemporaryFile temporary(path);
  if (!writeAll(temporary.fd(), text)) fail(resultForErrno(errno));
  if (::rename(temporary.path().c_str(), path.c_str()) != 0) fail(resultForErrno(errno));
  temporary.keep();
}

// The verdict on a stamp's text: 0 when it is that of the table, 8 when
// another table's (or nothing), 7 when no stamp at all.
int16_t stampVerdict(const std::optional<std::string> &text, const std::string &identity,
                     const Catalog &catalog) {
  if (!text) return kPrimaryIndexOutOfDate;
  if (text->rfind(kHeader, 0) != 0) return kPrimaryIndexCorrupted;
  return *text == stampText(identity, catalog) ? kOk : kPrimaryIndexOutOfDate;
}

}  // namespace

int16_t checkStampRow(Connection &db, const std::string &identity, const Catalog &catalog) {
  return stampVerdict(readStampRow(db), identity, catalog);
}

void writeStampRowOf(Connection &db, const std::string &identity, const Catalog &catalog) {
  writeStampRow(db, catalog.keyed() ? stampText(identity, catalog) : std::string());
}

void writeStamp(const std::string &path, const std::string &identity, const Catalog &catalog) {
  replaceFile(path, stampText(identity, catalog));
}

void settleStamp(Connection &db, const std::string &path) {
  if (!stampPending(db)) return;
  TableInfo info = readTableInfo(db);
  if (info.catalog.keyed())
    writeStamp(path, info.identity, info.catalog);
  else
    removeFile(path);
  setStampPending(db, false);
}

bool settleStampOf(const TablePaths &paths, int busyTimeoutMs) {
  try {
    auto db = SqliteDatabase::open(paths.sqlitePath(), false, busyTimeoutMs);
    Transaction tx(*db, TxKind::Write);
    settleStamp(*db, paths.px);
    tx.commit();
    return true;
  } catch (...) {
    return false;
  }
}

bool markStampToFollow(const TablePaths &paths, int busyTimeoutMs) {
  auto db = SqliteDatabase::open(paths.sqlitePath(), false, busyTimeoutMs);
  Transaction tx(*db, TxKind::Write);
  TableInfo info;
  try {
    info = readTableInfo(*db);
  } catch (const EngineError &error) {
    if (error.code == kTableCorrupted) return false;  // a damaged file moves as it is
    throw;
  }
  if (!info.catalog.keyed() || checkStamp(*db, paths.px, info.identity, info.catalog) != kOk)
    return false;
  setStampPending(*db, true);
  tx.commit();
  return true;
}

int16_t checkStamp(Connection &db, const std::string &path, const std::string &identity,
                   const Catalog &catalog) {
  if (stampPending(db)) {
    if (sqlite3_txn_state(db.raw(), "main") == SQLITE_TXN_WRITE) settleStamp(db, path);
    return kOk;
  }
  if (!pathExists(path)) return kPrimaryIndexOutOfDate;
  std::string text;
  if (!readSmallFile(path, text)) return kPrimaryIndexCorrupted;
  return stampVerdict(text, identity, catalog);
}

}  // namespace te
