// live_file.h: a session's proof of life on one table.
//
// Every session that has a table open keeps NAME.lck open and holds an
// open-file-description write lock on the one byte at offset = its token.
// The kernel drops that lock when the description closes, so when the
// process dies the session stops holding anything at once. A session is
// alive exactly while its byte is write-locked; the check is made from
// another open file description. No PID or stored field is ever trusted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "lock_signal.h"
#include "lock_table.h"
#include "table_paths.h"

namespace te {

class LiveFile {
 public:
  LiveFile() = default;
  ~LiveFile();
  LiveFile(LiveFile &&other) noexcept;
  LiveFile &operator=(LiveFile &&other) noexcept;
  LiveFile(const LiveFile &) = delete;
  LiveFile &operator=(const LiveFile &) = delete;

  // Opens the liveness file at `path`, creating it (mode 0666 less the
  // umask) when create is set. Gives an empty LiveFile (isOpen() false)
  // when it cannot be opened.
  static LiveFile open(const std::string &path, bool create);
  bool isOpen() const { return fd_ >= 0; }
  // Locks the byte of `token` for as long as this file stays open; false
  // when another description holds it already.
  bool hold(int64_t token);
  // True when another open file description holds a write lock on the
  // byte of `token` (read locks on it do not count).
  bool heldElsewhere(int64_t token) const;

  // What the file says about itself and its table (live_identity.cc):
  // its identity (device and inode; nothing when not open), the identity
  // of the table file NAME.db it was last claimed for (kept in its first
  // bytes; nothing when none is recorded), and whether any session holds
  // its liveness byte in it.
  std::optional<FileKey> identity() const;
  std::optional<FileKey> recordedTable() const;
  // Records `table` in the file; false when it cannot be written (errno).
  bool recordTable(const FileKey &table) const;
  bool anySessionHolds() const;
  // The open file (for the byte locks of lock_bytes.h; -1 when not open)
  // and the signal page that wakes the table's waiters.
  int descriptor() const { return fd_; }
  const LockSignal &signal() const { return signal_; }
  // The table's lock table (lock_table.h), mapped at the first call;
  // unmapped when the file is not open or the mapping fails (errno).
  LockTable &lockTable() const;

 private:
  int fd_ = -1;
  LockSignal signal_;
  mutable LockTable locks_;
  mutable bool locksTried_ = false;
};

}  // namespace te
