// temporary_file.h: files the engine builds beside their final names (a
// table being created or copied, a stamp being written), and the clean-up
// of those a killed process left behind.
//
// A temporary file is named "<final>.tmp<8 hex digits>". Its maker holds an
// open-file-description write lock on one byte of it, far past the bytes
// SQLite locks, from the moment the name appears until the file has been
// moved to its final name or removed. The kernel drops that lock when the
// maker's process ends, however it ends, so a temporary file nobody holds
// is a leftover: removeDeadTemporaries() removes it together with SQLite's
// side files (-journal, -wal, -shm), and never touches one that is held.
#pragma once

#include <string>

#include "table_paths.h"

namespace te {

class TemporaryFile {
 public:
  // Creates an empty "<finalPath>.tmp<hex>" (mode 0666 less the umask) and
  // holds it. Throws EngineError with the errno's result (41 full disk, 22
  // read-only, ...).
  explicit TemporaryFile(const std::string &finalPath);
  // Unless kept: removes the file and its SQLite side files. Then lets go
  // of the hold.
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile &) = delete;
  TemporaryFile &operator=(const TemporaryFile &) = delete;

  const std::string &path() const { return path_; }
  // The held descriptor, open for reading and writing.
  int fd() const { return fd_; }
  // The file now has its final name: it stays, and the hold ends when
  // this object does.
  void keep() { kept_ = true; }

 private:
  std::string path_;
  int fd_ = -1;
  bool kept_ = false;
};

// Removes every temporary file of `finalPath` (and side file of one) that
// no live process holds. Files that cannot be opened or removed stay.
void removeDeadTemporaries(const std::string &finalPath);
// The same for the table files that are built beside their final names:
// NAME.db (a table being created or copied) and NAME.px (a stamp).
void removeDeadTemporaries(const TablePaths &paths);

}  // namespace te
