// live_identity.h: whether a table's files are the ones its sessions use.
//
// Two files of a table can be replaced from outside while sessions use
// them: NAME.lck (deleted and created anew, or swapped) and NAME.db (moved
// away, or another file moved over it). The engine links them both ways:
// te_meta keeps the identity (device and inode) of the NAME.lck its
// registered sessions hold, and the first bytes of NAME.lck keep the
// identity of the NAME.db it serves. So:
// - a session's liveness is judged through the liveness file only when
//   that file is the registered one; otherwise the kernel's lock table
//   (/proc/locks) tells whether the session still holds its byte in the
//   registered file, so no live session is ever taken for dead;
// - a session that would register with another liveness file than the
//   one live sessions hold is refused (10);
// - an open that finds NAME.lck held by live sessions for another NAME.db
//   than the one now under that name is refused (10) before anything is
//   written.
#pragma once

#include <cstdint>

#include "live_file.h"
#include "sqlite_util.h"
#include "table_paths.h"

namespace te {

// True when session `token` is alive, judged through `live` when it is the
// table's registered liveness file (or none is registered), else through
// the kernel's lock table for the registered one. Inside a transaction on
// `db`. A check that cannot be made counts the session as alive.
bool sessionAlive(Connection &db, const LiveFile &live, int64_t token);

// True when `live` is held by live sessions for another table file than
// `table` (the file now named NAME.db): that file was put in place under
// the sessions' feet.
bool tableReplacedUnderSessions(const LiveFile &live, const FileKey &table);

// True when the session registering now through `live` (for the table
// file `table`) must first claim the liveness file: it is not the one
// registered, or it does not record `table`. A read of te_meta.
bool livenessClaimNeeded(Connection &db, const LiveFile &live, const FileKey &table);

// Inside a write transaction on `db`: makes `live` the table's registered
// liveness file and records `table` in it, unless a live session other
// than `ownToken` is registered (10). Throws EngineError: 10, or the
// result of a failed write (41 full disk, ...).
void claimLiveness(Connection &db, const LiveFile &live, const FileKey &table, int64_t ownToken);

}  // namespace te
