// engine_settings.h: the engine's settings, read from the environment when a
// session starts.
//
// TABENGINE_LOCK_WAIT_MS: how long a request waits for another handle's
//   table lock before it is refused with 119 (milliseconds, default 1000).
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
