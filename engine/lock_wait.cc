// lock_wait.cc: lock waits outside transactions, in arrival order.
#include "lock_wait.h"

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "lock_bytes.h"
#include "result_codes.h"
#include "server_lock_wait.h"

namespace te {

namespace {

using Clock = std::chrono::steady_clock;

// True when the session holds a table or record lock on the store's table
// through any of its handles.
bool holdsLocksOn(Session &s, const TableStore *store) {
  auto onStore = [&](uint16_t table) {
    const TableHandle *handle = s.tables.find(table);
    return handle && handle->store.get() == store;
  };
  auto tableLocked = [&](const TableHandle &handle) {
    if (handle.store.get() != store) return false;
    for (int32_t count : handle.tableLocks)
      if (count > 0) return true;
    return false;
  };
  return !s.tables.numbersWhere(tableLocked).empty() ||
         !s.locks.numbersWhere([&](const RecordLockEntry &e) { return onStore(e.table); }).empty();
}

// A request's place among the requests waiting on one table: whom it must
// let pass, and what it publishes while it waits. Withdraws what it
// published, and wakes the table's waiters, when it ends.
class Turn {
 public:
  Turn(Session &s, TableHandle &handle, const LockRule &rule)
      : live_(handle.store->registry().liveFile()),
        token_(s.token),
        rule_(rule),
        // Reads and writes let nobody pass: no need to look.
        holdsLocks_((rule.request == Request::RecordLock || rule.request == Request::TableLock) &&
                    holdsLocksOn(s, handle.store.get())) {}
  ~Turn() {
    if (withdraw())
      live_.signal().notifyFrom(token_, ticket_ >= 0 ? std::optional(ticket_) : std::nullopt);
  }
  Turn(const Turn &) = delete;
  Turn &operator=(const Turn &) = delete;

  const LockSignal &signal() const { return live_.signal(); }

  // Whether an earlier waiting request stands before this one; `token`
  // gets the waiting session's token when it is known (0 otherwise),
  // `whom` what to await (lock_signal.h): that token, or the ticket of the
  // request in line before this one.
  bool mustLetPass(int64_t &token, int64_t &whom) const {
    token = 0;
    whom = kAwaitAny;
    if (holdsLocks_) return false;
    int fd = live_.descriptor();
    bool waiting = false;
    if (rule_.request == Request::RecordLock) {
      waiting = intentIn(fd, kSoleIntents, token);
    } else if (rule_.request == Request::TableLock) {
      if (std::optional<int64_t> ticket = conflictingInLine(fd)) {
        whom = awaitTicket(*ticket);
        return true;
      }
      waiting = rule_.lockType == TE_LOCK_GUARD && intentIn(fd, kWriteIntents, token);
    }
    if (waiting && token) whom = token;
    return waiting;
  }

  // Withdraws what the request published, once it no longer waits; true
  // when there was something. A write withdraws its intent as soon as it
  // holds its write mark: the mark keeps the same requests out until it
  // ends, and its end wakes them, so this wakes nobody.
  bool withdraw() {
    for (off_t byte : published_) placeByteLock(live_.descriptor(), byte, 1, F_UNLCK);
    bool any = !published_.empty();
    published_.clear();
    return any;
  }

  // Publishes this request's place, once: a waiting write its intent; a
  // table-lock request its ticket and, for a full or write lock, its
  // intent.
  void publish() {
    if (publishedOnce_) return;
    publishedOnce_ = true;
    if (rule_.request == Request::Write) place(kWriteIntents + token_);
    if (rule_.request != Request::TableLock) return;
    if (std::optional<int64_t> ticket = live_.signal().nextTicket()) {
      ticket_ = *ticket;
      place(lineByte(rule_.lockType, ticket_));
    }
    if (rule_.lockType == TE_LOCK_FULL || rule_.lockType == TE_LOCK_WRITE)
      place(kSoleIntents + token_);
  }

 private:
  // The ticket of a request in line before this one (before any, while it
  // has none) whose type conflicts with this one's: requests that could
  // hold their locks together pass each other in line.
  std::optional<int64_t> conflictingInLine(int fd) const {
    const off_t before = ticket_ >= 0 ? static_cast<off_t>(ticket_) : kLineSpan;
    if (before <= 0) return std::nullopt;
    for (int type = TE_LOCK_FULL; type <= TE_LOCK_PREVENT_FULL; ++type) {
      if (!tableLocksConflict(rule_.lockType, type)) continue;
      if (std::optional<ForeignLock> found = foreignLock(fd, lineStart(type), before, F_RDLCK))
        return found->start - lineStart(type);
    }
    return std::nullopt;
  }
  static bool intentIn(int fd, off_t range, int64_t &token) {
    std::optional<ForeignLock> found = foreignLock(fd, range, kRangeSpan, F_RDLCK);
    if (found) token = found->start - range;
    return found.has_value();
  }
  void place(off_t byte) {
    if (placeByteLock(live_.descriptor(), byte, 1, F_WRLCK)) published_.push_back(byte);
  }

  const LiveFile &live_;
  int64_t token_;
  LockRule rule_;
  bool holdsLocks_;
  bool publishedOnce_ = false;
  int64_t ticket_ = -1;  // the place in line taken; -1 none
  std::vector<off_t> published_;
};

// The client to name when a request is refused: the session last seen in
// its way (`token`, the one that held the lock table's mutex, or the one
// waiting in line before it), else whoever holds a lock in the way now,
// else the one seen in the way earlier (`earlier`); never an empty name.
std::string holderBehind(Session &s, TableHandle &handle, const LockRule &rule, int64_t token,
                         int64_t earlier) {
  LockRegistry registry = handle.store->registry();
  if (token && registry.alive(token)) return registry.holderName(token);
  LockRule anyLock = rule;
  anyLock.tableTypes = ~0u;
  anyLock.recordLocks = true;
  if (auto holder = registry.blockingHolder(handle.key(s.token), anyLock)) return *holder;
  return registry.holderName(earlier ? earlier : token);
}

// A lock of another handle than `me` that stands in the way of `rule` now,
// looked at without waiting for the lock table's mutex (nothing when it is
// busy).
std::optional<Blocker> lockInTheWayNow(LockTable &table, const HandleKey &me,
                                       const LockRule &rule) {
  LockTable::Held held(table, me.token, LockTable::Held::kNoWait);
  if (!held) return std::nullopt;
  return held.inTheWay(me, rule);
}

// Whose lock stands in the way of `rule` now, looked at while the request
// lets an earlier one pass: 0 when none (or the mutex is busy).
int64_t peekInTheWay(Session &s, TableHandle &handle, const LockRule &rule) {
  LockRule anyLock = rule;
  anyLock.tableTypes = ~0u;
  anyLock.recordLocks = true;
  std::optional<Blocker> blocker =
      lockInTheWayNow(handle.store->registry().lockTable(), handle.key(s.token), anyLock);
  return blocker ? blocker->token : 0;
}

// One try of a request: its result when it went ahead; nothing when
// something stands in its way (`blocker` tells what; token 0 unknown).
using Attempt = std::function<std::optional<int16_t>(Blocker &blocker, Turn &turn)>;

// When a request gives up: after the lock wait while locks stand in its
// way; while only a write under way does (it holds SQLite's write lock,
// a short lock, and ends with its transaction), after the session's SQLite
// wait, as it would wait for that lock.
struct Deadlines {
  Clock::time_point locks;
  Clock::time_point writes;
  Clock::time_point of(const Blocker &blocker) const {
    return blocker.writing ? std::max(locks, writes) : locks;
  }
};

Deadlines deadlinesOf(const Session &s) {
  auto now = Clock::now();
  return {now + s.settings.lockWait, now + std::chrono::milliseconds{s.settings.busyTimeoutMs}};
}

// Tries `attempt` whenever the request need not let an earlier one pass,
// and waits for the table's next release between tries, until the lock
// wait runs out (119, holder noted), or the SQLite wait while a write
// under way is all that stands in the way (118).
int16_t waitForTurn(Session &s, TableHandle &handle, const LockRule &rule,
                    const Deadlines &deadlines, const Attempt &attempt) {
  Turn turn(s, handle, rule);
  // The request's own place to sleep in, taken when it first has to wait.
  std::optional<LockSignal::Waiter> waiter;
  int64_t earlier = 0;
  for (;;) {
    uint32_t seen = waiter ? waiter->current() : 0;
    int64_t waiting = 0, whom = kAwaitAny;
    Blocker blocker;
    if (!turn.mustLetPass(waiting, whom)) {
      if (std::optional<int16_t> done = attempt(blocker, turn)) return *done;
      whom = blocker.token ? blocker.token : kAwaitAny;
    } else {
      blocker.token = waiting ? waiting : peekInTheWay(s, handle, rule);
    }
    if (blocker.token) earlier = blocker.token;
    auto now = Clock::now();
    auto deadline = deadlines.of(blocker);
    if (now >= deadline) {
      if (blocker.writing) return kTableBusy;
      s.lockHolder = holderBehind(s, handle, rule, blocker.token, earlier);
      return kTableLocked;
    }
    turn.publish();
    if (!waiter) {
      // Look again at once from the new place: what was seen so far may
      // have changed while it was taken.
      waiter.emplace(turn.signal(), s.token);
      continue;
    }
    waiter->await(whom);
    waiter->waitPast(seen, deadline - now);
  }
}

// Ends the write mark of the session's write (if one was set) once its
// transaction has ended, and wakes the table's waiters.
class WriteEnd {
 public:
  WriteEnd(LockTable &table, const LockSignal &signal, int64_t token)
      : table_(table), signal_(signal), token_(token) {}
  ~WriteEnd() {
    if (!marked_) return;
    table_.endWrite(token_, committed_);
    signal_.notifyFrom(token_);
  }
  WriteEnd(const WriteEnd &) = delete;
  WriteEnd &operator=(const WriteEnd &) = delete;
  void marked() { marked_ = true; }
  void committed() { committed_ = true; }

 private:
  LockTable &table_;
  const LockSignal &signal_;
  int64_t token_;
  bool marked_ = false;
  bool committed_ = false;
};

// How long SQLite's waits on the stores' connections may last in all: the
// session's SQLite wait, or less while a release bounds it. The engine
// runs one operation at a time, so one limit serves every connection.
std::chrono::milliseconds busyLimit{10000};
Clock::time_point busySince;
constexpr std::chrono::microseconds kBusyRecheck{1500};

// SQLite's busy handler on a store's connection: `attempt` is 0 at the
// first refusal of each wait. Gives 0 (stop waiting: busy) once the limit
// has passed.
int waitForCommit(void *liveFile, int attempt) {
  auto now = Clock::now();
  if (attempt == 0) busySince = now;
  auto left = busySince + busyLimit - now;
  if (left <= Clock::duration::zero()) return 0;
  const LockSignal &signal = static_cast<const LiveFile *>(liveFile)->signal();
  signal.waitPast(signal.current(), std::min<Clock::duration>(left, kBusyRecheck));
  return 1;
}

// Bounds SQLite's waits by the time left to a release, and restores the
// usual limit when the release ends.
class BusyLimit {
 public:
  explicit BusyLimit(std::chrono::milliseconds usual) : usual_(usual) {}
  ~BusyLimit() { busyLimit = usual_; }
  BusyLimit(const BusyLimit &) = delete;
  BusyLimit &operator=(const BusyLimit &) = delete;
  void limit(Clock::duration left) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left);
    busyLimit = std::clamp(ms, std::chrono::milliseconds{1}, usual_);
  }

 private:
  std::chrono::milliseconds usual_;
};

// A release's place ahead of new write transactions on its table: a
// write lock on the session's release byte while the release waits for
// SQLite's write lock. Withdrawn, and the table's waiters woken, when it
// ends; a releaser that dies holds none.
class ReleaseIntent {
 public:
  ReleaseIntent(const LiveFile &live, int64_t token)
      : live_(live),
        token_(token),
        byte_(kReleaseIntents + token),
        placed_(placeByteLock(live.descriptor(), byte_, 1, F_WRLCK)) {}
  ~ReleaseIntent() {
    if (!placed_) return;
    placeByteLock(live_.descriptor(), byte_, 1, F_UNLCK);
    live_.signal().notifyFrom(token_);
  }
  ReleaseIntent(const ReleaseIntent &) = delete;
  ReleaseIntent &operator=(const ReleaseIntent &) = delete;

 private:
  const LiveFile &live_;
  int64_t token_;
  off_t byte_;
  bool placed_;
};

// Before a write transaction begins: waits while another session's release
// waits for SQLite's write lock, so that a stream of writers cannot keep
// releases out. A release waits for at most the lock wait after the last
// commit it saw, so this wait ends well before `limit` (the time a write
// waits for SQLite's lock anyway) unless the releaser is stopped; then the
// write goes ahead all the same after `limit`.
void letReleasesPass(const LiveFile &live, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    uint32_t seen = live.signal().current();
    if (!foreignLock(live.descriptor(), kReleaseIntents, kRangeSpan, F_RDLCK)) return;
    auto now = Clock::now();
    if (now >= deadline) return;
    live.signal().waitPast(seen, deadline - now);
  }
}

// How long a release waits at least without the write lock changing
// hands: a holder descheduled on a loaded machine must not make it fail,
// however short the lock wait is set.
constexpr std::chrono::milliseconds kLeastReleaseWait{1000};

// When a release gives up: the lock wait (at least kLeastReleaseWait)
// after the last change on the table it saw (a commit or release of
// another session: the write lock still changes hands), and never later
// than the session's SQLite wait after it began. So only a holder that
// keeps the write lock that long (stopped inside a transaction, say)
// makes it fail.
class ReleaseDeadline {
 public:
  ReleaseDeadline(const Session &s, const LockSignal &signal)
      : signal_(signal),
        lockWait_(std::max<Clock::duration>(s.settings.lockWait, kLeastReleaseWait)),
        latest_(Clock::now() + std::chrono::milliseconds{s.settings.busyTimeoutMs}),
        seen_(signal.current()),
        progress_(Clock::now()) {}
  Clock::time_point now() {
    uint32_t current = signal_.current();
    if (current != seen_) {
      seen_ = current;
      progress_ = Clock::now();
    }
    return std::min(progress_ + lockWait_, latest_);
  }

 private:
  const LockSignal &signal_;
  Clock::duration lockWait_;
  Clock::time_point latest_;
  uint32_t seen_;
  Clock::time_point progress_;
};

// How soon after a record lock refused to a handle its next table-lock
// request must come to count as a retry of the refused lock: a retry at
// once, or after a pause of a few milliseconds. A later request goes
// ahead as usual.
constexpr std::chrono::milliseconds kRetryWithin = kRecheckInterval;

// The session holding `record` locked through another handle than `me`,
// when it is another session; 0 when none does. Waits for the mutex until
// `deadline` (at least a second); counts the record as held when it could
// not be had.
int64_t recordHolderNow(LockTable &table, const HandleKey &me, int64_t record,
                        Clock::time_point deadline) {
  LockTable::Held held(table, me.token, deadline);
  if (!held) return held.stalledBy() ? held.stalledBy() : -1;
  std::optional<int64_t> holder = held.recordHolder(me, record);
  return holder && *holder != me.token ? *holder : 0;
}

// A table-lock request that retries a refused record lock (the guard of a
// read that retries the lock, say) first waits in the record's line
// (lock_signal.h), at the place the refusal holds, while another session
// holds the record or an earlier waiter of the line goes before it: the
// holder's release wakes the first waiter alone, and the others sleep on.
// So a retry does not take the guard again and again while the holder
// waits for the guards to clear before it writes the record, and the
// waiters of a record get it one by one, in the order they were first
// refused. The wait ends after the record line wait at most (a holder
// that keeps the record that long, or is stopped): the request then goes
// ahead as usual. The bound is short because the request may well be for
// another record than the one refused (a program that skips the records
// others hold): that one must not wait long for a record it never asks. It waits once per refusal,
// and not at all when the session holds locks on the table (the holder may wait for it).
void letRecordHolderPass(Session &s, TableHandle &handle) {
  leaveLine(handle);
  if (!handle.refusal) return;
  const auto began = Clock::now();
  if (began >= handle.refusal->at + kRetryWithin) {
    handle.refusal.reset();
    return;
  }
  if (handle.refusal->waited || !handle.refusal->ticket || holdsLocksOn(s, handle.store.get()))
    return;
  handle.refusal->waited = true;
  const int64_t record = handle.refusal->record;
  const auto until = began + std::min(s.settings.lockWait, s.settings.recordLineWait);
  LockRegistry registry = handle.store->registry();
  auto waiter = std::make_unique<LockSignal::Waiter>(registry.liveFile().signal(), s.token);
  waiter->queueFor(record, *handle.refusal->ticket);
  for (;;) {
    const uint32_t seen = waiter->current();
    const bool held =
        recordHolderNow(registry.lockTable(), handle.key(s.token), record, until) != 0;
    if (!held && waiter->firstInLine()) {
      // Its turn: the place stays in the line until the record lock is
      // decided, so that no later waiter takes the turn meanwhile.
      handle.linePlace = std::move(waiter);
      return;
    }
    const auto now = Clock::now();
    if (now >= until) return;
    waiter->waitPast(seen, until - now);
  }
}

// The place in record `record`'s line for a refusal of it to the handle
// now: the place of its last refusal when that was of the same record and
// recent enough to be retried since (a retry keeps its place, however
// often others took the record first), else a new one at the end.
std::optional<int64_t> placeInLine(const Session &s, const TableHandle &handle, int64_t record,
                                   Clock::time_point now) {
  const std::optional<RecordRefusal> &last = handle.refusal;
  if (last && last->ticket && last->record == record &&
      now < last->at + kRetryWithin + s.settings.lockWait)
    return last->ticket;
  return handle.store->registry().liveFile().signal().nextTicket();
}

}  // namespace

void waitForCommitsOn(const Session &s, TableStore &store) {
  if (store.onServer()) return;
  busyLimit = std::chrono::milliseconds{s.settings.busyTimeoutMs};
  const LiveFile &live = store.registry().liveFile();
  live.lockTable().setWait(s.settings.lockWait);
  sqlite3_busy_handler(store.db().raw(), waitForCommit,
                       const_cast<void *>(static_cast<const void *>(&live)));
}

void pauseBeforeRetry(int attempt) {
  int ms = attempt < 4 ? 2 << attempt : 20;
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int16_t runUnderLocks(Session &s, TableHandle &handle, TxKind kind, const LockRule &rule,
                      const std::function<int16_t()> &body) {
  if (handle.store->onServer()) return runUnderServerLocks(s, handle, kind, body);
  const Deadlines deadlines = deadlinesOf(s);
  const HandleKey me = handle.key(s.token);
  auto attempt = [&](Blocker &blocker, Turn &turn) -> std::optional<int16_t> {
    const LiveFile &live = handle.store->registry().liveFile();
    LockTable &table = handle.store->registry().lockTable();
    // (Inside a write batch this session holds SQLite's write lock already.)
    if (kind == TxKind::Write && !handle.db().inTransaction()) {
      // A lock in the way now would make the transaction roll back: wait
      // for it without taking SQLite's write lock, which other writers
      // wait for.
      if (std::optional<Blocker> inTheWay = lockInTheWayNow(table, me, rule)) {
        blocker = *inTheWay;
        return std::nullopt;
      }
      letReleasesPass(live, std::chrono::milliseconds{s.settings.busyTimeoutMs});
    }
    WriteEnd end(table, live.signal(), s.token);  // after the transaction has ended
    Transaction tx(handle.db(), kind);
    {
      LockTable::Held held(table, s.token, deadlines.locks);
      if (!held) {
        blocker.token = held.stalledBy();
        return std::nullopt;
      }
      if (std::optional<Blocker> inTheWay = held.inTheWay(me, rule)) {
        blocker = *inTheWay;
        return std::nullopt;
      }
      if (kind == TxKind::Write) {
        held.beginWrite(me);
        end.marked();
      }
    }
    turn.withdraw();
    int16_t code = body();
    if (kind == TxKind::Read) {
      tx.commit();
    } else if (code == kOk) {
      tx.commit();
      end.committed();
    }
    return code;
  };
  return waitForTurn(s, handle, rule, deadlines, attempt);
}

int16_t runLocking(Session &s, TableHandle &handle, const LockRule &rule, const RecordFinder &find,
                   const LockGrant &grant) {
  if (rule.request == Request::TableLock) letRecordHolderPass(s, handle);
  const Deadlines deadlines = deadlinesOf(s);
  const HandleKey me = handle.key(s.token);
  auto attempt = [&](Blocker &blocker, Turn &) -> std::optional<int16_t> {
    // No lock is granted on a file that another one has replaced.
    if (!handle.store->fileStillNamed()) return kTableFileReplaced;
    LockTable &table = handle.store->registry().lockTable();
    for (;;) {
      const uint64_t seen = table.finishedWrites();
      int64_t record = 0, refusedBy = 0;
      std::optional<Transaction> look;
      if (find) {
        look.emplace(handle.db(), TxKind::Read);
        if (int16_t code = find(record)) return code;
      }
      int16_t code = kOk;
      {
        LockTable::Held held(table, s.token, deadlines.locks);
        if (!held) {
          blocker.token = held.stalledBy();
          return std::nullopt;
        }
        if (std::optional<Blocker> inTheWay = held.inTheWay(me, rule, record)) {
          blocker = *inTheWay;
          return std::nullopt;
        }
        // A write that changed the record ended after the transaction
        // began: look again, so that the lock sees it.
        if (find && held.changedSince(seen, record)) {
          blocker.writing = true;
          if (Clock::now() < deadlines.of(blocker)) continue;
          return std::nullopt;
        }
        code = grant(held, record, refusedBy);
      }
      if (look) look->commit();
      if (code == kRecordLocked) noteRefusal(s, handle, record, refusedBy);
      if (code == kOk && rule.request == Request::RecordLock) {
        leaveLine(handle);
        handle.refusal.reset();
      }
      // What the call read before the grant may predate writes the lock
      // must let it see: the reads after it look at the change counter.
      if (code == kOk) handle.store->readCache().recheck();
      return code;
    }
  };
  return waitForTurn(s, handle, rule, deadlines, attempt);
}

std::optional<int64_t> recordLockedElsewhere(Session &s, TableHandle &handle, int64_t record) {
  if (handle.store->onServer()) return std::nullopt;
  const HandleKey me = handle.key(s.token);
  LockTable::Held held(handle.store->registry().lockTable(), s.token, LockTable::Held::kNoWait);
  if (!held || held.inTheWay(me, kRecordLockRule, record)) return std::nullopt;
  return held.recordHolder(me, record);
}

void leaveLine(TableHandle &handle) {
  handle.linePlace.reset();
}

void noteRefusal(Session &s, TableHandle &handle, int64_t record, int64_t holder) {
  leaveLine(handle);
  s.lockHolder = handle.store->registry().holderName(holder);
  const auto now = Clock::now();
  handle.refusal = RecordRefusal{record, holder, now, placeInLine(s, handle, record, now)};
}

int16_t releaseLocks(Session &s, TableStore &store,
                     const std::function<void(LockTable::Held &held)> &release,
                     std::optional<int64_t> record) {
  LockRegistry registry = store.registry();
  {
    auto wait = std::max<Clock::duration>(s.settings.lockWait, kLeastReleaseWait);
    LockTable::Held held(registry.lockTable(), s.token, Clock::now() + wait);
    if (!held) return kTableBusy;
    release(held);
  }
  const LockSignal &signal = registry.liveFile().signal();
  if (record)
    signal.notifyRecordReleased(s.token, *record);
  else
    signal.notifyFrom(s.token);
  return kOk;
}

int16_t runReleasing(Session &s, TableStore &store, const std::function<void()> &body) {
  const LiveFile &live = store.registry().liveFile();
  const LockSignal &signal = live.signal();
  ReleaseIntent intent(live, s.token);
  ReleaseDeadline deadline(s, signal);
  BusyLimit busy(std::chrono::milliseconds{s.settings.busyTimeoutMs});
  for (;;) {
    uint32_t seen = signal.current();
    busy.limit(deadline.now() - Clock::now());
    try {
      Transaction tx(store.db(), TxKind::Write);
      body();
      tx.commit();
      // What it released (a handle's record locks, say) is not known
      // here: every waiter looks again.
      signal.notify();
      return kOk;
    } catch (const SqlError &error) {
      if (!error.busy()) throw;
    }
    auto now = Clock::now();
    auto until = deadline.now();
    if (now >= until) return kTableBusy;
    // Busy at once (not after SQLite's own wait), or the write lock changed
    // hands meanwhile: try again after the next commit on the table.
    signal.waitPast(seen, until - now);
  }
}

}  // namespace te
