// lock_wait.h: running an operation's transaction under the table's locks.
//
// A request that meets another handle's lock never waits inside a
// transaction: it rolls back, sleeps a few milliseconds and tries again
// until the session's lock wait runs out, then gives 119 and notes the
// holder. So two sessions can never wait on each other.
#pragma once

#include <cstdint>
#include <functional>

#include "lock_registry.h"
#include "session.h"
#include "sqlite_util.h"

namespace te {

// Runs `body` in a transaction of `kind` on the handle's table once no lock
// of another handle that `rule` names is held. The body's result is the
// operation's: a write transaction commits only when it is 0. Gives 119
// (holder noted in the session) when the lock wait runs out.
int16_t runUnderLocks(Session &s, TableHandle &handle, TxKind kind, const LockRule &rule,
                      const std::function<int16_t()> &body);

// Runs `body` in a write transaction, trying again for as long as another
// connection keeps the database busy: releases and closes never fail
// because the database is busy. Other failures throw.
void runReleasing(Connection &db, const std::function<void()> &body);

// Sleeps for the n-th pause of a wait: a few milliseconds, growing.
void pauseBeforeRetry(int attempt);

}  // namespace te
