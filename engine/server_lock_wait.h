// server_lock_wait.h: running an operation under the table's locks when the
// table lives on a PostgreSQL server.
//
// The server keeps the locks (server_locks.h) and its own queue of waiting
// requests: a request waits inside its transaction, in the server's lock
// queue, for at most the session's lock wait, and the server grants in
// arrival order. There is no lock file, no waiter place and no wake-up
// signal on this side. A refused request rolls its transaction back and
// gives the code, the holder's client name noted in the session as for a
// table file.
//
// Every function here takes a handle (or store) whose table is on the
// server: store.serverLocks() is not null.
#pragma once

#include <cstdint>
#include <functional>

#include "session.h"
#include "table_database.h"

namespace te {

// The server locks of the handle's table, set to wait as the session's
// settings say (the lock wait for locks, SQLite's wait for a write under
// way).
ServerLocks &serverLocksOf(const Session &s, TableHandle &handle);

// Runs `body` in a transaction of `kind` on the handle's server table once
// the server lets the read (or write) through: a read waits for another
// handle's full lock, a write for full, write and guard locks and for
// another write under way (writes are serialised per table). The body's
// result is the operation's: a write commits only when it is 0. Gives 119
// (holder noted in the session) when the lock wait runs out, 118 when a
// write under way kept it out for the busy wait; the transaction is rolled
// back then and the body never ran.
int16_t runUnderServerLocks(Session &s, TableHandle &handle, TxKind kind,
                            const std::function<int16_t()> &body);

// Inside the write under way through `handle`, before it changes record
// `id`: 0 when it may; 9 when another handle holds the record locked; 118
// when another connection's write kept it for the busy wait.
int16_t changeServerRecord(Session &s, TableHandle &handle, int64_t id);

// Table lock of `type` (TE_LOCK_FULL..TE_LOCK_PREVENT_FULL) for the
// handle, counted in the handle: 0; 119 after the lock wait with another
// handle's lock in the way; 118 when only writes under way kept it out
// for the busy wait.
int16_t lockServerTable(Session &s, TableHandle &handle, int type);
// Takes one count off the handle's table lock of `type`: 0, or 109 when it
// holds none.
int16_t unlockServerTable(Session &s, TableHandle &handle, int type);

// Locks the handle's current record (0 again when the handle holds it
// already) and gives its id in `id`: 9 at once when another handle holds
// it; 119 after the lock wait for another handle's full or write lock; 118
// after the busy wait for a write under way on it; the current record's
// problem (101, 105, 50) when there is none to lock, nothing held then.
int16_t lockServerRecord(Session &s, TableHandle &handle, int64_t &id);
// Releases the handle's lock on record `id`: 0, or 110 when it holds none.
int16_t unlockServerRecord(Session &s, TableHandle &handle, int64_t id);

// Releases every table and record lock the handle holds (it closes).
void releaseServerHandle(TableHandle &handle);

}  // namespace te
