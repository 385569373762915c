// engine_settings.h: the engine's settings, read from the environment when a
// session starts.
//
// TABENGINE_LOCK_WAIT_MS: how long a request waits for another handle's
//   table lock before it is refused with 119 (milliseconds, default 1000).
// TABENGINE_RECORD_LINE_WAIT_MS: how long, at most, a request that retries
//   a refused record lock at once waits in that record's line for its
//   holder to let go (milliseconds, default 100; never past the lock wait).
// TABENGINE_JOURNAL: "rollback" keeps tables in SQLite's rollback journal
//   (for tables on a network share); anything else, or nothing, uses the
//   write-ahead log (same host only).
// TABENGINE_SERVER: a libpq connection string or "service=NAME": every
//   table the session names lives on that PostgreSQL server. Unset or
//   empty: tables are files. Kept for the session; never traced, printed
//   or put in a message.
#pragma once

#include <chrono>
#include <string>

namespace te {

struct EngineSettings {
  std::chrono::milliseconds lockWait{1000};
  // How long a retry of a refused record lock waits in the record's line
  // at most: a record held longer (by a user editing it, say) lets the
  // session's next request go ahead soon, whatever record it is for.
  std::chrono::milliseconds recordLineWait{100};
  bool rollbackJournal = false;
  // How long SQLite itself waits for another connection's short write lock.
  int busyTimeoutMs = 10000;
  // The server that holds the session's tables; empty: table files.
  std::string server;

  bool onServer() const { return !server.empty(); }

  // The settings as the environment gives them now.
  static EngineSettings fromEnvironment();
};

}  // namespace te
