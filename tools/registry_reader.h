// registry_reader.h: the sessions that have a table open and the table and
// record locks they hold, read from the engine's lock registry in NAME.db
// without changing it, each with whether its holder is alive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "table_catalog.h"

namespace zamtab {

struct HolderInfo {
  int64_t token = 0;   // the engine's session token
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
  int16_t type = 0;   // 1 full, 2 write, 3 guard, 4 prevent-full
  int64_t count = 1;  // times taken and not yet released
};

struct RecordLockEntry {
  HolderInfo holder;
  int64_t record = 0;  // the engine's identity of the locked record
  std::string shown;   // the record as the user knows it: "Name=Ada" (its key fields)
};

struct LockRegistry {
  std::vector<SessionEntry> sessions;
  std::vector<TableLockEntry> tableLocks;
  std::vector<RecordLockEntry> recordLocks;
};

// Reads the registry of table `table`, whose catalog is `catalog`. Entries
// of sessions that ended without tidying up (their process died) are kept,
// with alive false: they no longer count for the engine. A locked record
// is shown by its key fields (by its first field in a table without a
// key). Needs an engine session (for dates); throws ToolError naming the
// table.
LockRegistry readLockRegistry(const std::string &table, const TableCatalog &catalog);

}  // namespace zamtab
