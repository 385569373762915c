// lock_wait.h: running an operation's transaction under the table's locks.
//
// A request that meets another handle's lock never waits inside a
// transaction: it rolls back, sleeps in a waiter place of its own until
// the session in its way (or the request before it in line) lets go of
// something (lock_signal.h), and tries again, until the session's lock
// wait runs out; then it gives 119 and notes the holder. So two sessions
// can never wait on each other inside SQLite, and a release wakes the
// requests that wait for it, not every waiter on the table.
//
// Waiting is fair. While a request waits it publishes its place
// (lock_bytes.h), and later requests let it pass:
// - a write waiting (for guard holders, say) stops new guard locks of
//   other sessions until it has gone through (writer preference);
// - table-lock requests that wait form a line, served in the order they
//   came: a new table-lock request waits while a request of a type it
//   conflicts with is in line before it (guards pass guards, not a full
//   or write lock);
// - a full or write lock in line stops new record locks of other sessions;
// - a table-lock request that retries a refused record lock (the guard of
//   a read that retries it) waits in the record's line of waiters until
//   the record is released and its turn has come (noteRefusal).
// A session that already holds a lock on the table lets nobody pass (it
// may be the very holder they wait for); its requests meet the held locks
// alone.
// Releases go first: table and record locks are released in the lock
// table (lock_table.h) without waiting for any transaction; while a
// release that needs SQLite's write lock (a session leaving the table)
// waits for it, new write transactions of other sessions wait (for at most
// the session's SQLite wait) until it has gone through, so a stream of
// writers cannot make a release run out of time.
//
// Every check of the locks in a request's way is made under the lock
// table's mutex; a write marks itself there for as long as its
// transaction lasts (lock_table.h tells why that keeps writes and locks
// apart). When the mutex cannot be had for the whole lock wait (its holder
// is stopped), the request gives 119 naming the holder.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "lock_registry.h"
#include "session.h"
#include "sqlite_util.h"

namespace te {

// Runs `body` in a transaction of `kind` on the handle's table once no lock
// of another handle that `rule` names is held and no earlier request waits
// that `rule`'s request must let pass. The body's result is the
// operation's: a write transaction commits only when it is 0, and wakes
// the table's waiters when it does. Gives 119 (holder noted in the
// session) when the lock wait runs out.
int16_t runUnderLocks(Session &s, TableHandle &handle, TxKind kind, const LockRule &rule,
                      const std::function<int16_t()> &body);

// Runs `grant` under the lock table's mutex once no lock of another handle
// that `rule` names, and no write under way that it waits for, is in the
// way and no earlier request waits that `rule`'s request must let pass.
// When `find` is given, it runs first in a read transaction and gives the
// record asked for (or the operation's result when not 0): the grant then
// also waits for a write under way on that record, and is tried again when
// a write that changed it has ended since the transaction began. `grant`
// gives the operation's result; for 9 it names the holder's token. Gives
// 119 (holder noted in the session) when the lock wait runs out.
using RecordFinder = std::function<int16_t(int64_t &record)>;
using LockGrant = std::function<int16_t(LockTable::Held &held, int64_t record, int64_t &holder)>;
int16_t runLocking(Session &s, TableHandle &handle, const LockRule &rule, const RecordFinder &find,
                   const LockGrant &grant);

// The token of the live session holding record `record` locked through
// another handle, when that is all that decides a record lock request now
// (nothing else of kRecordLockRule in its way): the request is refused (9)
// without a transaction. Nothing otherwise, or when the lock table's mutex
// is busy: the request goes the whole way.
std::optional<int64_t> recordLockedElsewhere(Session &s, TableHandle &handle, int64_t record);

// Notes that the handle's lock of record `record` was refused (9) because
// session `holder` holds it: the session's lock holder names it, the
// refusal takes a place in the record's line of waiters, and the handle's
// next table-lock request, when it follows at once (a retry), first waits
// there until the record is released and its turn has come (for the lock
// wait at most).
void noteRefusal(Session &s, TableHandle &handle, int64_t record, int64_t holder);

// Ends the handle's retry of a refused record lock, if one is under way:
// gives up its place in the record's line (see noteRefusal).
void leaveLine(TableHandle &handle);

// Runs `release` under the lock table's mutex of `store`'s table, waiting
// for it for the lock wait (at least a second); then wakes the table's
// waiters: those waiting for this session, and when `record` is given (the
// record whose lock `release` ends), the first waiter in that record's
// line. Gives 0, or 118 when the mutex could not be had (nothing is
// released then).
int16_t releaseLocks(Session &s, TableStore &store,
                     const std::function<void(LockTable::Held &held)> &release,
                     std::optional<int64_t> record = std::nullopt);

// Runs `body` (a release: it only deletes registry rows) in a write
// transaction on `store`'s table, trying again while another connection
// keeps the database busy; then wakes the table's waiters. While it waits,
// new write transactions on the table let it pass (see above). Gives 0, or
// 118 when the write lock did not change hands for the whole lock wait
// (another session stopped inside a write, say) or the session's SQLite
// wait has passed; nothing is released then. Other failures throw.
int16_t runReleasing(Session &s, TableStore &store, const std::function<void()> &body);

// Makes SQLite's own waits on `store`'s connection (for another
// connection's short write lock) sleep until the table's next commit or
// release (lock_signal.h), for at most a millisecond or two at a time and
// the session's SQLite wait in all, instead of SQLite's growing sleeps of
// up to 100 ms. The store keeps the signal for as long as the connection.
void waitForCommitsOn(const Session &s, TableStore &store);

// Sleeps for the n-th pause of a wait for something that wakes nobody (a
// journal change): a few milliseconds, growing.
void pauseBeforeRetry(int attempt);

}  // namespace te
