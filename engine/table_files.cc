// table_files.cc: tables by name: exists (53), create (10), delete (12),
// copy (13) and rename (14).
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "catalog.h"
#include "engine_error.h"
#include "lock_wait.h"
#include "server_table_files.h"
#include "session.h"
#include "sql_view.h"
#include "stamp_file.h"
#include "tabengine.h"
#include "table_claim.h"
#include "table_meta.h"
#include "table_paths.h"
#include "table_store.h"
#include "temporary_file.h"
#include "text_input.h"

namespace te {

namespace {

// A database file being built beside its final name; removed with its
// SQLite side files unless kept, and held so that a killed maker's file is
// removed by the next operation on the table.
using TemporaryDatabase = TemporaryFile;

void removeSideFiles(const TablePaths &paths) {
  for (const std::string &file : {paths.wal(), paths.shm(), paths.journal()}) removeFile(file);
}

// Gives 0 when no session has the table open and its database file holds
// all its data (no write-ahead log beside it), so its files may be removed
// or moved; 83 when a session has it open or another connection keeps it
// in use beyond the lock wait. A damaged file is open in no session: 0.
// The caller holds the table's claim, and keeps it until the files are
// changed.
int16_t takeOffline(Session &s, const TablePaths &paths) {
  std::unique_ptr<Connection> db = openTableFile(paths, s.settings);
  LiveFile live = LiveFile::open(paths.lck, false);
  try {
    Transaction tx(*db, TxKind::Write);
    readTableInfo(*db);
    LockRegistry registry(*db, live, s.token);
    registry.purgeDead();
    if (registry.anySessionOpen()) return kTableIsOpen;
    tx.commit();
  } catch (const EngineError &error) {
    if (error.code == kTableCorrupted) return kOk;
    throw;
  } catch (const SqlError &error) {
    if (resultForSqlite(error.code()) == kTableCorrupted) return kOk;
    throw;
  }
  auto deadline = std::chrono::steady_clock::now() + s.settings.lockWait;
  for (int attempt = 0;; ++attempt) {
    try {
      if (db->firstText("PRAGMA journal_mode=DELETE") == "delete") return kOk;
    } catch (const SqlError &error) {
      if (!error.busy()) throw;
    }
    if (std::chrono::steady_clock::now() >= deadline) return kTableIsOpen;
    pauseBeforeRetry(attempt);
  }
}

// Removes the table's files: NAME.db first, so that a table whose file
// cannot be removed keeps every file as it was (its result code then), and
// a table whose file is gone leaves nothing the next create does not
// replace. 0 when removed.
int16_t removeTableFiles(const TablePaths &paths) {
  if (::unlink(paths.db.c_str()) != 0 && errno != ENOENT) return resultForErrno(errno);
  removeSideFiles(paths);
  removeFile(paths.px);
  removeFile(paths.lck);
  removeDeadTemporaries(paths);
  return kOk;
}

// Checks field names (null: 33; 1..25 characters, unique ignoring case:
// 74) and types (33), and gives the fields.
std::vector<FieldDef> checkedFields(int16_t fieldCount, const char *const *fieldNames,
                                    const char *const *fieldTypes) {
  if (fieldCount < 1 || fieldCount > 255 || !fieldNames || !fieldTypes) fail(kInvalidArgument);
  std::vector<FieldDef> fields(static_cast<size_t>(fieldCount));
  std::vector<std::string> folded;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (!fieldNames[i]) fail(kInvalidArgument);
    std::optional<std::string> name = boundedText(fieldNames[i], kMaxNameLength);
    if (!name || name->empty()) fail(kInvalidFieldName);
    std::string lower = *name;
    for (char &c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const std::string &earlier : folded)
      if (earlier == lower) fail(kInvalidFieldName);
    folded.push_back(lower);
    fields[i].name = *name;
  }
  for (size_t i = 0; i < fields.size(); ++i) {
    std::optional<std::string> text = boundedText(fieldTypes[i], kMaxFieldTypeLength);
    std::optional<FieldType> type = text ? parseFieldType(*text) : std::nullopt;
    if (!type) fail(kInvalidArgument);
    fields[i].type = *type;
  }
  return fields;
}

// Moves the finished file `from` to `to` unless something exists there:
// 0, or 33 when `to` exists.
int16_t moveIntoPlace(const std::string &from, const std::string &to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return kOk;
  if (errno == EEXIST) return kInvalidArgument;
  if (errno != EINVAL && errno != ENOSYS) return resultForErrno(errno);
  // A file system without no-replace renames: a hard link cannot replace.
  if (::link(from.c_str(), to.c_str()) == 0) {
    removeFile(from);
    return kOk;
  }
  if (errno == EEXIST) return kInvalidArgument;
  if (pathExists(to)) return kInvalidArgument;
  return ::rename(from.c_str(), to.c_str()) == 0 ? kOk : resultForErrno(errno);
}

// Copies a consistent snapshot of `source` to `destination` with a new
// identity and an empty lock registry; the stamp goes along when the
// source's matches it. An existing destination is replaced unless a
// session has it open (83).
int16_t copyTable(Session &s, const TablePaths &source, const TablePaths &destination) {
  removeDeadTemporaries(destination);
  std::unique_ptr<Connection> from = openTableFile(source, s.settings);
  TableInfo info;
  bool stampGoesAlong = false;
  {
    Transaction look(*from, TxKind::Read);
    info = readTableInfo(*from);
    stampGoesAlong =
        info.catalog.keyed() && checkStamp(*from, source.px, info.identity, info.catalog) == kOk;
  }
  TemporaryDatabase copy(destination.db);
  Query(*from, "VACUUM INTO ?").bindText(1, sqliteFileName(copy.path())).run();
  std::string identity = newIdentity();
  {
    auto to = SqliteDatabase::open(sqliteFileName(copy.path()), false, s.settings.busyTimeoutMs);
    to->firstText("PRAGMA journal_mode=DELETE");
    Transaction tx(*to, TxKind::Write);
    clearRegistry(*to);
    resetMeta(*to, identity);
    refreshRecordsView(*to, info.catalog);
    if (stampGoesAlong) setStampPending(*to, true);  // settled once the copy is in place
    tx.commit();
  }
  std::optional<TableClaim> claim;
  if (int16_t code = TableClaim::take(s, destination, claim)) return code;
  if (pathExists(destination.db)) {
    if (int16_t code = takeOffline(s, destination)) return code;
    removeSideFiles(destination);
  }
  if (::rename(copy.path().c_str(), destination.db.c_str()) != 0) return resultForErrno(errno);
  copy.keep();
  if (stampGoesAlong)
    settleStampOf(destination, s.settings.busyTimeoutMs);
  else
    removeFile(destination.px);
  return kOk;
}

}  // namespace

}  // namespace te

using namespace te;

extern "C" {

int16_t te_table_exists(const char *name, int16_t *exists) {
  return guarded([&]() -> int16_t {
    Session &s = startedSession();
    if (s.settings.onServer()) {
      std::string table = serverTableName(name);
      if (!exists) return kInvalidArgument;
      *exists = serverTableExists(s, table) ? 1 : 0;
      return kOk;
    }
    TablePaths paths = tablePaths(name);
    if (!exists) return kInvalidArgument;
    *exists = isRegularFile(paths.db) ? 1 : 0;
    return kOk;
  });
}

int16_t te_table_create(const char *name, int16_t fieldCount, const char *const *fieldNames,
                        const char *const *fieldTypes) {
  return guarded([&]() -> int16_t {
    Session &s = startedSession();
    if (s.settings.onServer()) {
      std::string table = serverTableName(name);
      return createServerTable(s, table, checkedFields(fieldCount, fieldNames, fieldTypes));
    }
    TablePaths paths = tablePaths(name);
    std::vector<FieldDef> fields = checkedFields(fieldCount, fieldNames, fieldTypes);
    if (int16_t problem = directoryProblem(paths)) return problem;
    if (pathExists(paths.db)) return kInvalidArgument;
    TemporaryDatabase building(paths.db);
    {
      auto db =
          SqliteDatabase::open(sqliteFileName(building.path()), false, s.settings.busyTimeoutMs);
      db->firstText("PRAGMA journal_mode=DELETE");
      setNewTablePageSize(*db);
      Transaction tx(*db, TxKind::Write);
      createTableSchema(*db, fields, newIdentity());
      tx.commit();
    }
    if (int16_t code = moveIntoPlace(building.path(), paths.db)) return code;
    building.keep();
    removeFile(paths.px);  // a stamp left by an earlier table of that name
    return kOk;
  });
}

int16_t te_table_delete(const char *name) {
  return guarded([&]() -> int16_t {
    Session &s = startedSession();
    if (s.settings.onServer()) return deleteServerTable(s, serverTableName(name));
    TablePaths paths = tablePaths(name);
    if (!isRegularFile(paths.db)) return kTableNotFound;
    if (int16_t problem = writeProblem(paths)) return problem;
    std::optional<TableClaim> claim;
    if (int16_t code = TableClaim::take(s, paths, claim)) return code;
    if (!isRegularFile(paths.db)) return kTableNotFound;
    if (int16_t code = takeOffline(s, paths)) return code;
    return removeTableFiles(paths);
  });
}

int16_t te_table_copy(const char *source, const char *destination) {
  return guarded([&]() -> int16_t {
    Session &s = startedSession();
    if (s.settings.onServer()) {
      std::string from = serverTableName(source);
      return copyServerTable(s, from, serverTableName(destination));
    }
    TablePaths from = tablePaths(source);
    TablePaths to = tablePaths(destination);
    if (!isRegularFile(from.db)) return kTableNotFound;
    if (int16_t problem = directoryProblem(to)) return problem;
    std::optional<FileKey> sourceKey = fileKey(from.db);
    if (sourceKey && sourceKey == fileKey(to.db)) return kInvalidArgument;
    return copyTable(s, from, to);
  });
}

int16_t te_table_rename(const char *oldName, const char *newName) {
  return guarded([&]() -> int16_t {
    Session &s = startedSession();
    if (s.settings.onServer()) {
      std::string from = serverTableName(oldName);
      return renameServerTable(s, from, serverTableName(newName));
    }
    TablePaths from = tablePaths(oldName);
    TablePaths to = tablePaths(newName);
    if (!isRegularFile(from.db)) return kTableNotFound;
    if (pathExists(to.db)) return kInvalidArgument;
    if (int16_t problem = directoryProblem(to)) return problem;
    std::optional<TableClaim> claim;
    if (int16_t code = TableClaim::take(s, from, claim)) return code;
    if (!isRegularFile(from.db)) return kTableNotFound;
    if (int16_t code = takeOffline(s, from)) return code;
    std::optional<FileKey> table = fileKey(from.db);
    std::optional<FileKey> folder = fileKey(to.directory());
    if (table && folder && table->device != folder->device) {
      // Another file system: copy, then delete the original.
      if (int16_t code = copyTable(s, from, to)) return code;
      removeTableFiles(from);
      return kOk;
    }
    bool stampFollows = markStampToFollow(from, s.settings.busyTimeoutMs);
    if (int16_t code = moveIntoPlace(from.db, to.db)) return code;
    removeSideFiles(from);
    removeFile(from.lck);
    if (stampFollows) {
      settleStampOf(to, s.settings.busyTimeoutMs);
      removeFile(from.px);
    } else if (pathExists(from.px)) {
      if (::rename(from.px.c_str(), to.px.c_str()) != 0) removeFile(to.px);
    } else {
      removeFile(to.px);
    }
    return kOk;
  });
}

}  // extern "C"
