// lock_wait.cc: lock waits outside transactions, in arrival order.
#include "lock_wait.h"

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "lock_bytes.h"
#include "result_codes.h"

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
    for (off_t byte : published_) placeByteLock(live_.descriptor(), byte, 1, F_UNLCK);
    if (!published_.empty()) live_.signal().notify();
  }
  Turn(const Turn &) = delete;
  Turn &operator=(const Turn &) = delete;

  const LockSignal &signal() const { return live_.signal(); }

  // Whether an earlier waiting request stands before this one; `token`
  // gets the waiting session's token when it is known (0 otherwise).
  bool mustLetPass(int64_t &token) const {
    token = 0;
    if (holdsLocks_) return false;
    int fd = live_.descriptor();
    if (rule_.request == Request::RecordLock) return intentIn(fd, kSoleIntents, token);
    if (rule_.request != Request::TableLock) return false;
    off_t before = ticket_ ? static_cast<off_t>(*ticket_) : kRangeSpan;
    if (before > 0 && foreignLock(fd, kTicketLine, before, F_RDLCK)) return true;
    return rule_.lockType == TE_LOCK_GUARD && intentIn(fd, kWriteIntents, token);
  }

  // Publishes this request's place, once: a waiting write its intent; a
  // table-lock request its ticket and, for a full or write lock, its
  // intent.
  void publish() {
    if (publishedOnce_) return;
    publishedOnce_ = true;
    if (rule_.request == Request::Write) place(kWriteIntents + token_);
    if (rule_.request != Request::TableLock) return;
    ticket_ = live_.signal().nextTicket();
    if (ticket_) place(kTicketLine + *ticket_);
    if (rule_.lockType == TE_LOCK_FULL || rule_.lockType == TE_LOCK_WRITE)
      place(kSoleIntents + token_);
  }

 private:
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
  std::optional<int64_t> ticket_;
  std::vector<off_t> published_;
};

// The client to name when a request that let others pass is refused: the
// waiting session when known, else whoever holds a lock in the way.
std::string holderBehind(Session &s, TableHandle &handle, const LockRule &rule, int64_t token) {
  LockRegistry registry = handle.store->registry();
  if (token && registry.alive(token)) return registry.clientOf(token);
  LockRule anyLock = rule;
  anyLock.tableTypes = ~0u;
  anyLock.recordLocks = true;
  Transaction look(handle.db(), TxKind::Read);
  return registry.blockingHolder(handle.key(s.token), anyLock).value_or(std::string());
}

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
        byte_(kReleaseIntents + token),
        placed_(placeByteLock(live.descriptor(), byte_, 1, F_WRLCK)) {}
  ~ReleaseIntent() {
    if (!placed_) return;
    placeByteLock(live_.descriptor(), byte_, 1, F_UNLCK);
    live_.signal().notify();
  }
  ReleaseIntent(const ReleaseIntent &) = delete;
  ReleaseIntent &operator=(const ReleaseIntent &) = delete;

 private:
  const LiveFile &live_;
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

}  // namespace

void waitForCommitsOn(const Session &s, TableStore &store) {
  busyLimit = std::chrono::milliseconds{s.settings.busyTimeoutMs};
  const LiveFile &live = store.registry().liveFile();
  sqlite3_busy_handler(store.db().raw(), waitForCommit,
                       const_cast<void *>(static_cast<const void *>(&live)));
}

void pauseBeforeRetry(int attempt) {
  int ms = attempt < 4 ? 2 << attempt : 20;
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int16_t runUnderLocks(Session &s, TableHandle &handle, TxKind kind, const LockRule &rule,
                      const std::function<int16_t()> &body) {
  auto deadline = Clock::now() + s.settings.lockWait;
  Turn turn(s, handle, rule);
  for (;;) {
    uint32_t seen = turn.signal().current();
    int64_t waitingToken = 0;
    std::optional<std::string> holder;
    if (!turn.mustLetPass(waitingToken)) {
      // (Inside a write batch this session holds SQLite's write lock already.)
      if (kind == TxKind::Write && !handle.db().inTransaction())
        letReleasesPass(handle.store->registry().liveFile(),
                        std::chrono::milliseconds{s.settings.busyTimeoutMs});
      Transaction tx(handle.db(), kind);
      LockRegistry registry = handle.store->registry();
      holder = registry.blockingHolder(handle.key(s.token), rule);
      if (!holder) {
        int16_t code = body();
        if (kind == TxKind::Read) {
          tx.commit();
        } else if (code == kOk) {
          tx.commit();
          turn.signal().notify();
        }
        return code;
      }
      tx.rollback();
    }
    auto now = Clock::now();
    if (now >= deadline) {
      s.lockHolder = holder ? *holder : holderBehind(s, handle, rule, waitingToken);
      return kTableLocked;
    }
    turn.publish();
    turn.signal().waitPast(seen, deadline - now);
  }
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
