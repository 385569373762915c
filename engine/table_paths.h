// table_paths.h: the files of a table and the checks on its name.
//
// A table NAME is a path without extension. Its files are NAME.db (data,
// memo values, index catalog and lock registry; SQLite adds NAME.db-wal,
// NAME.db-shm or NAME.db-journal beside it), NAME.px (the primary index
// stamp) and NAME.lck (the liveness file).
#pragma once

#include <sys/types.h>

#include <compare>
#include <cstdint>
#include <optional>
#include <string>

#include "result_codes.h"

namespace te {

// The result of a write (or an open) through a NAME.db that another file
// has replaced: 5 "Could not find file", for the file this session opened
// is no longer found under the table's name.
inline constexpr int16_t kTableFileReplaced = kFileNotFound;

struct TablePaths {
  std::string name;
  std::string db;
  std::string px;
  std::string lck;

  std::string sqlitePath() const;  // sqliteFileName(db)
  std::string wal() const { return db + "-wal"; }
  std::string shm() const { return db + "-shm"; }
  std::string journal() const { return db + "-journal"; }
  // The folder the table lives in ("." for a bare name).
  std::string directory() const;
};

// The files of table `name`. A null name throws EngineError(33); an empty
// one, one ending in '/', or one too long for the platform (a whole path
// near PATH_MAX, a folder name over NAME_MAX, or a last part that leaves no
// room for the engine's suffixes) throws EngineError(99).
TablePaths tablePaths(const char *name);

// The name on a PostgreSQL server of table `name` (TABENGINE_SERVER set):
// backslashes become '/', everything else stays as written (case kept, no
// folder resolved, no extension added or stripped), so every client that
// writes a name the same way means the same table. The checks are those of
// tablePaths: a null name throws EngineError(33); an empty one, one ending
// in a separator, or one longer than a table file's name may be throws
// EngineError(99).
std::string serverTableName(const char *name);

// 0 when the table's folder exists; 2 when it does not; 12 when it cannot
// be reached.
int16_t directoryProblem(const TablePaths &paths);

// The name to hand SQLite for a file: relative paths start with "./" so
// that a name such as "file:x" is never read as a URI.
std::string sqliteFileName(const std::string &path);
// The engine result code for a failed file operation's errno: a missing
// folder 2, no access 12, a read-only file system 22, a full disk 41, an
// existing file 33, a name too long 99, no memory 40, others 126.
int16_t resultForErrno(int error);
// The result code for a write a file or folder refused: 22 when it is
// read-only or not writable for this user, else as resultForErrno.
int16_t writeRefusal(int error);
// 0 when the table's files may be written, created and removed; 22 when
// its file or folder is read-only (a read-only mount included), 12 when the
// folder cannot be reached.
int16_t writeProblem(const TablePaths &paths);

bool isRegularFile(const std::string &path);
// True when anything exists at `path`.
bool pathExists(const std::string &path);
// Removes a file; a missing one is no failure.
void removeFile(const std::string &path);

// The identity of a file on its file system.
struct FileKey {
  dev_t device = 0;
  ino_t inode = 0;
  auto operator<=>(const FileKey &other) const = default;
};
std::optional<FileKey> fileKey(const std::string &path);

// A fresh name beside `path` for a file being built ("<path>.tmp<hex>").
std::string temporaryNameFor(const std::string &path);

}  // namespace te
