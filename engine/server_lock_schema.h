// server_lock_schema.h: what a PostgreSQL server keeps for the engine's
// locks, and a connection's entry among the lock holders.
//
// The locks themselves are the server's advisory locks (server_locks.h);
// the server ends them with the connection that holds them. Beside them,
// in the server's schema `tabengine` (always named in full, whatever
// schema a connection's search path names first):
//
//   tabengine.te_lock_clients(pid, token, client, since)    one row per connection
//
// an unlogged table naming the client of each connection (by its server
// process id), read only to name a holder; and functions, chiefly
// te_lock_take_v4 (takes a request's keys in order within a bounded wait,
// all or none), te_lock_write_v1 (the same for a write's transaction
// locks, failing its statement when refused, so that it needs no answer
// of its own) and te_lock_holder_v2 (the client holding or first waiting
// for a key), so that a request costs one round trip at most. The number in their
// names changes whenever what they do changes, so that clients of
// different builds on one server each find their own.
#pragma once

#include <cstdint>
#include <string>

#include "table_database.h"

namespace te {

// The requests of the locks (server_locks.h), run through the
// connection's prepared statements: kTakeLocks(keys, exclusive flags,
// lock wait ms, transaction locks?, key to try or null, try exclusive?,
// gate key or null, busy wait ms) gives te_lock_take_v4's code and
// holder; kReleaseLocks(exclusive keys, shared keys) releases session
// locks. Keys and flags go as the server's array text (server_sql.h).
// kWriteLocks(keys, exclusive flags, lock wait ms, key to try or null,
// try exclusive?, gate key or null, busy wait ms) takes transaction locks
// as kTakeLocks does; a refusal fails the statement with SQLSTATE
// TEL0<code> (TEL01, TEL02, TEL03 for te_lock_take_v4's codes
// 1, 2, 3), the holder's client as its detail (server_errors.h turns it
// into an SqlError with refusedBy()).
extern const char kTakeLocks[];
extern const char kReleaseLocks[];
extern const char kWriteLocks[];

// Creates the schema, table and functions on the server connection `db`'s
// database when they are missing (serialized between connections by a
// transaction lock on kSetupKey). Throws SqlError.
void installLockSchema(TableDatabase &db);

// Installs the lock schema when it is missing, then enters the connection as client `client` of
// session `token`, replacing the row of an earlier connection with the same process id and deleting
// rows of connections that are gone. Also makes the server look at the client's socket while it
// waits for a lock, so that a waiter that died leaves the queue within a fraction of a second, and
// prepares the statements above. Throws SqlError (lost() when the connection is gone).
void enterLockClient(TableDatabase &db, int64_t token, const std::string &client);

}  // namespace te
