// record_change_locks.h: what a write meets on the records it changes.
//
// A record another handle holds locked cannot be changed or deleted (9);
// a record the write deletes loses every lock on it when the write
// commits. A table file keeps these in its lock table (lock_table.h), a
// server table in the server's locks (server_locks.h).
#pragma once

#include <cstdint>

#include "session.h"

namespace te {

// Inside the write under way through `handle` (runUnderLocks), before it
// changes or deletes record `id`: 0 when it may, and no other handle can
// lock the record until the write has ended; 9 when another handle holds
// it locked (the holder's client noted in the session); on a server 118
// when a write of another connection kept the record for the busy wait,
// and 110 when the handle's lock on it went with a lost connection
// (server_reconnect.h) and it has not locked or released it since.
int16_t claimRecordForChange(Session &s, TableHandle &handle, int64_t id);

// The write under way through `handle` deletes record `id`: every lock on
// it ends when the write commits.
void dropLocksOfDeleted(TableHandle &handle, int64_t id);

}  // namespace te
