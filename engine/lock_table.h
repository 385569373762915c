// lock_table.h: a table's table and record locks, in shared memory.
//
// Pages of NAME.lck after the change counter's page (shared_page.h),
// mapped shared by every session that has the table's liveness file open,
// hold the lock table: a process-shared robust mutex, one slot per held
// lock, the mark of the write under way and a count of finished writes.
// Taking, checking and releasing a lock is a few memory operations under
// the mutex, no SQLite transaction.
//
// A process may die at any instant. Every update under the mutex is
// ordered so that the table is consistent after any part of it: a slot's
// fields are written first and the slot is published by its state word,
// set last; a release clears the state word first; a table lock's count is
// one word. The mutex is robust: the next taker after a dead holder marks
// it consistent. Slots of sessions that are not alive (their byte of
// NAME.lck, live_file.h) count for nothing and are freed by whoever meets
// them. The mutex is taken with a deadline and held only for memory
// operations and liveness probes, never across SQLite work or a sleep: a
// holder stopped inside delays others by at most their wait, which then
// ends with a clear code.
//
// Writes and locks without a common transaction. Writes on a table are
// serialized by SQLite's write lock. Once a write holds it (BEGIN
// IMMEDIATE), it checks under the mutex that no lock of another handle
// stands in its way and, in the same section, sets the write mark (its
// handle); when it goes to change a record it checks, under the mutex
// again, that no other handle holds that record locked and adds the record
// to the mark. After its transaction has ended (committed or rolled back)
// it clears the mark under the mutex and moves the count of finished
// writes, noting the record it changed.
// - A write never lands on a record or table that another handle locked
//   before the write committed: a lock granted before the write's check is
//   seen by the check (both under the mutex); a lock asked for after it
//   meets the mark (a record lock on the marked record, or a table lock
//   that writes wait for) and waits until the mark is cleared, after the
//   commit.
// - A lock granted sees every write committed before it: a record lock
//   reads the count of finished writes before its read transaction and,
//   when it grants under the mutex, drops its snapshot and tries again if
//   a write that changed its record (or records unknown) has finished
//   since. A write on the record that committed before the grant has
//   either finished (and moved the count, under the mutex) or still has
//   its mark (so the grant waits). A table lock reads nothing. After any
//   grant the connection's next read looks at the table's change counter
//   again (read_cache.h), so nothing remembered from before a commit
//   answers it.
// - A writer killed between its commit and clearing its mark leaves the
//   mark of a dead session: whoever meets it clears it and moves the count
//   as for a write of records unknown. A new write that finds a mark of a
//   live session knows that write has ended (it holds SQLite's write lock
//   itself) and finishes it the same way.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "lock_rules.h"
#include "shared_page.h"

namespace te {

struct LockTablePage;
struct LockSlot;

// One lock as the table holds it, for reports.
struct HeldLock {
  bool recordLock = false;
  int64_t token = 0;
  int64_t handle = 0;
  int type = 0;         // table lock: its type
  int32_t count = 0;    // table lock: how many times granted
  uint16_t lockId = 0;  // record lock: its lock handle
  int64_t record = 0;   // record lock: the record's id
  double since = 0;     // seconds since 1970
};

// What stands in a request's way: a live session's lock, or its write
// under way (writing), which ends as soon as that write's transaction
// does.
struct Blocker {
  int64_t token = 0;
  bool writing = false;
};

class LockTable {
 public:
  using Clock = std::chrono::steady_clock;

  LockTable() = default;
  LockTable(LockTable &&) noexcept = default;
  LockTable &operator=(LockTable &&) noexcept = default;
  LockTable(const LockTable &) = delete;
  LockTable &operator=(const LockTable &) = delete;

  // Maps the lock table of the open liveness file `fd` (kept for liveness
  // probes), growing the file to hold it and setting up its mutex the
  // first time. Unmapped when that fails (errno tells why).
  static LockTable map(int fd);
  bool mapped() const { return static_cast<bool>(pages_); }

  // The count of finished writes now.
  uint64_t finishedWrites() const;

  // How long the operations of lock_registry.h wait for the mutex; set to
  // the session's lock wait when it enters the table.
  void setWait(std::chrono::milliseconds wait) { wait_ = wait; }
  // The deadline of such a wait begun now.
  Clock::time_point waitDeadline() const { return Clock::now() + wait_; }

  // Notes that the write under way deletes record `record`: every lock on
  // it ends when the write commits.
  void noteDeleted(int64_t record) { deleted_.push_back(record); }
  // Ends the write mark of session `own` once its transaction has ended
  // (see Held::endWrite). When the mutex cannot be had within the wait (at
  // least a second), the next section of this process ends it.
  void endWrite(int64_t own, bool committed);
  // Releases every lock of the handle `me` now, or in the next section of
  // this process when the mutex cannot be had within the wait.
  void releaseHandle(const HandleKey &me);

  // Every lock held, of live and dead sessions, read without the mutex
  // (for reports when its holder keeps it): each lock is published whole
  // by its state word, but one changing meanwhile may read half old.
  std::vector<HeldLock> locksAsTheyStand() const;

  class Held;

 private:
  LockTablePage *page() const;
  SharedPage pages_;
  int fd_ = -1;
  std::chrono::milliseconds wait_{1000};
  // What this process still has to do under the mutex: end its write
  // (whether it committed; the records it deleted) and release handles.
  bool endPending_ = false;
  bool endCommitted_ = false;
  std::vector<int64_t> deleted_;
  std::vector<HandleKey> releases_;
};

// The lock table's mutex, held for as long as this object lives, and what
// may be done under it. Operations never wait and never touch SQLite.
class LockTable::Held {
 public:
  // Takes the mutex of `table` (mapped) for session `own` (counted alive
  // always; 0 for none), waiting until `deadline` at most. Check with
  // operator bool; when not taken, stalledBy() names the holder.
  // The wait lasts a second at least: a holder descheduled on a loaded
  // machine must not make it fail, however short the lock wait is set.
  // At kNoWait the mutex is taken only when free now.
  static constexpr Clock::time_point kNoWait = Clock::time_point::min();
  Held(LockTable &table, int64_t own, Clock::time_point deadline);
  ~Held();
  Held(const Held &) = delete;
  Held &operator=(const Held &) = delete;
  explicit operator bool() const { return taken_; }
  // The session that held the mutex for the whole wait (0 when unknown).
  int64_t stalledBy() const { return stalledBy_; }

  // The live session whose lock (or write under way), taken through
  // another handle than `me`, stands in the way of `rule`; for a record
  // lock, `record` is the record asked for. Nothing when none does.
  std::optional<Blocker> inTheWay(const HandleKey &me, const LockRule &rule, int64_t record = 0);
  // The token of a live session holding record `record` locked through
  // another handle than `me`.
  std::optional<int64_t> recordHolder(const HandleKey &me, int64_t record);
  // True when a write that changed record `record` (or records unknown)
  // has finished since finishedWrites() gave `seen`.
  bool changedSince(uint64_t seen, int64_t record) const;

  // Adds a count to the handle's table lock of `type`; false when the
  // table has no free slot.
  bool addTableLock(const HandleKey &me, int type);
  // Takes one count off the handle's lock of `type`; the slot goes at 0.
  void releaseTableLock(const HandleKey &me, int type);
  // Locks record `record` for the handle under lock handle `lockId`;
  // false when the table has no free slot.
  bool addRecordLock(const HandleKey &me, uint16_t lockId, int64_t record);
  // Releases lock `lockId` of session `token`.
  void releaseRecordLock(int64_t token, uint16_t lockId);
  // Releases every lock of the handle; of the session when me.handle is 0.
  void releaseHandle(const HandleKey &me);
  // Frees every slot of a session that is not alive.
  void purgeDead();
  // Every lock held, of live and dead sessions.
  std::vector<HeldLock> locks() const;
  // True when the session `token` is alive.
  bool alive(int64_t token);

  // The write mark: beginWrite once the handle's write holds SQLite's
  // write lock and nothing stands in its way; markRecord when it is about
  // to change record `record` (found unlocked with recordHolder); endWrite
  // once its transaction has ended, `committed` telling whether it
  // committed (the locks on the records noted with noteDeleted then end).
  void beginWrite(const HandleKey &me);
  void markRecord(int64_t record);
  void endWrite(bool committed);

 private:
  LockSlot *takeSlot();
  LockSlot *slot(uint32_t index) const;
  // The handle's published table lock of `type`; null when it holds none.
  LockSlot *tableLockOf(const HandleKey &me, int type) const;
  uint32_t highWater() const;
  bool slotAlive(LockSlot &slot);
  void release(LockSlot &slot);
  void finishMark(int64_t record);
  void reclaimDeadMark();
  void catchUp();
  LockTable &table_;
  LockTablePage *page_;
  int64_t own_;
  bool taken_ = false;
  int64_t stalledBy_ = 0;
  std::vector<std::pair<int64_t, bool>> known_;  // liveness probed in this section
};

}  // namespace te
