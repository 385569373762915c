// lock_report.h: the sessions that have a table open and the table and
// record locks they hold, as the engine's registry gives them
// (te_examine_locks), each with whether its holder is alive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zamtab {

struct HolderInfo {
  std::string client;  // the client name the session started with
  double since = 0;    // when the session opened the table or took the lock (Unix time)
  bool alive = false;
};

struct SessionEntry {
  HolderInfo holder;
  bool exclusive = false;  // a single-user session (opens tables exclusively)
};

struct TableLockEntry {
  HolderInfo holder;
  int16_t type = 0;   // TE_LOCK_*
  int64_t count = 1;  // times taken and not yet released
};

struct RecordLockEntry {
  HolderInfo holder;
  std::string shown;  // the record as the user knows it: "Name=Ada" (its key fields)
};

struct LockRegistry {
  std::vector<SessionEntry> sessions;
  std::vector<TableLockEntry> tableLocks;
  std::vector<RecordLockEntry> recordLocks;
};

// Reads the registry of table `table`. Entries of sessions that ended
// without tidying up (their process died) are kept, with alive false. A
// locked record is shown by its key fields (by its first field in a table
// without a key), "(deleted)" when it is gone. Needs an engine session;
// throws ToolError naming the table.
LockRegistry readLockRegistry(const std::string &table);

}  // namespace zamtab
