// server_reconnect.h: an open server table whose connection was lost (the
// server restarted, the network failed) is connected again by the next
// call on one of its handles.
//
// The call that meets the lost connection fails (98, or 126 for a commit
// whose outcome the lost answer took with it); the next call on any handle
// of the table connects again before it runs. What the session held on the
// server went with the old connection: its table and record locks, and a
// write batch's uncommitted writes. The handles keep their place (a record
// by its id), and are told of each lock they held the first time they use
// it (record_locks.cc, server_lock_wait.h).
#pragma once

#include "session.h"

namespace te {

// When the connection of `handle`'s store is lost: ends the write batch
// of every handle on the store (its transaction ended with the
// connection), connects again (TableStore::reconnectToServer), then ends
// those handles' table lock counts (a release gives 109) and marks their
// record lock entries lost (a use gives 110). Nothing for a live
// connection or a table file. Throws EngineError (98 while the server
// cannot be reached) or SqlError; the handles' locks stay as they were
// then, for the next call to try again.
void reconnectIfLost(Session &s, TableHandle &handle);

// True when table handle `table` held record `id` locked through a
// connection that was lost, and has neither released nor locked it again
// since: a change of the record through it would rely on that lock.
bool lostLockOn(const Session &s, uint16_t table, int64_t id);

// The handle has record `id` locked again: its lost entries for the record
// go (a release of one gives 110, as for any lock handle no longer held).
void dropLostLocksOn(Session &s, uint16_t table, int64_t id);

}  // namespace te
