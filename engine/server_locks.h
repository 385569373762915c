// server_locks.h: a table's table and record locks on a PostgreSQL
// server, as one session sees them through its connection.
//
// The locks are the server's advisory locks, taken on the keys of
// server_lock_keys.h. Session locks (table and record locks) last until
// released or until the connection ends, however it ends: a client that
// dies frees its locks as soon as the server notices its socket closed,
// and nobody looks at process ids. Reads and writes take transaction
// locks, which end with the caller's transaction.
//
// Who stands in whose way (lock_rules.h) is spelled in keys and modes:
//   full lock      Full exclusive, then Reads exclusive
//   write lock     Full shared, Write exclusive, then Writes exclusive
//   guard          Full, Write and Gate shared
//   prevent-full   Full shared
//   record lock    Full and Write shared, the record's key exclusive
//   read           Reads shared (transaction)
//   write          Reads and Writes shared, Gate exclusive (transaction);
//                  a record it changes: its key shared (transaction)
// and every table lock also holds its type's mark shared, for reports.
// Reads and writes meet full and write locks on keys that only holders
// take exclusive, so they never queue behind a lock request still waiting.
// A request that meets a held key waits in the server's own queue for that
// key, bounded by the lock wait; the server grants in arrival order and
// lets no new request pass a waiting one that it conflicts with, so a
// write waiting for guards stops new guards (writer preference) and a
// waiting full or write lock stops new record locks. While only writes
// (under way or waiting: Gate exclusive) stand in a request's way, it
// waits for the busy wait instead (then 118), as a write waits for another
// write; a wait that runs out just as its key comes free goes on. A
// record lock never waits for another record lock: it is refused (9) at
// once, naming the holder; a write under way on the record makes it wait
// for the busy wait (then 118). A table-lock request of a handle whose
// record lock another session refused (a read that retries the lock takes
// the guard again) first waits, once per refusal, until that session has
// let go of the record, for the record line wait at most: in the server's
// queue for the record's key, so the retry sleeps until the release
// instead of asking again and again while the holder works.
//
// The server counts a connection's own locks as never in its own way, so
// locks of two handles of one session are checked here, in memory, by the
// same rules; a conflict between them is refused at once (nothing the
// session does while it waits could end it), naming the session's own
// client. This object also counts how often each key is held by the
// session, so that the server holds each key at most once per mode and a
// request sends only the keys the session does not hold yet.
//
// One object per table per connection to the server's table database
// (server_database.h); the connection must have entered the lock clients
// (server_lock_schema.h) first. Failures of the server or the connection
// throw SqlError (server_errors.h: lost() when the connection is gone).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lock_rules.h"
#include "table_database.h"

namespace te {

// One lock as the server holds it, for reports.
struct ServerHeldLock {
  bool recordLock = false;
  int type = 0;        // table lock: its type
  int64_t record = 0;  // record lock: the record's key slot less kRecordSlots
  int pid = 0;         // the holder's server process
  int64_t token = 0;
  std::string client;
};

class ServerLocks {
 public:
  // How long a request waits: `lock` for locks in its way, `busy` for a
  // write under way on a record it asks for, `line` (within `lock`) for
  // the release of a record whose lock was refused, before a retry.
  struct Waits {
    std::chrono::milliseconds lock{1000};
    std::chrono::milliseconds busy{10000};
    std::chrono::milliseconds line{100};
  };

  // The locks of table number `table` (1..kMaxServerTableNumber, the same
  // for every client of the table) through the server connection `db`,
  // which must outlive this object, for the session whose client name is
  // `client`.
  ServerLocks(TableDatabase &db, int32_t table, std::string client, Waits waits);

  void setWaits(Waits waits) { waits_ = waits; }
  // The client name of whoever stood in the way of the last request
  // refused with 9 or 119.
  const std::string &holder() const { return holder_; }

  // Table lock of `type` for `handle`, counted: 0; 106 for another type;
  // 119 when the lock wait runs out (or a deadlock is found) with another
  // handle's lock in the way; 118 when the busy wait runs out with only
  // writes under way in the way.
  int16_t lockTable(int64_t handle, int type);
  // Takes one count off the handle's lock of `type`: 0; 106; 109 when it
  // holds none.
  int16_t unlockTable(int64_t handle, int type);
  // Locks record `record` for `handle` (0 again when it holds it already):
  // 9 at once when another handle holds it; 119 after the lock wait for a
  // full or write lock of another handle; 118 after the busy wait for a
  // write under way on it.
  int16_t lockRecord(int64_t handle, int64_t record);
  // 0, or 110 when the handle does not hold record `record` locked.
  int16_t unlockRecord(int64_t handle, int64_t record);
  // Releases every table and record lock of the handle.
  void releaseHandle(int64_t handle);
  // Releases every lock of the session on the table.
  void releaseAll();

  // Inside the caller's transaction (they end with it): a read through
  // `handle` waits for another handle's full lock (119 after the lock
  // wait); a write for another handle's full, write or guard lock (119)
  // and for other writes under way (118 after the busy wait). Give 0 when
  // the operation may go ahead; otherwise the caller rolls its
  // transaction back.
  // A read's request goes with its transaction's beginning when it can
  // (unless `waiting`), costing no round trip of its own: it only tries
  // there, and the read's first answer throws ReadGateClosed when another
  // session holds a full lock; the caller then runs the read again with
  // `waiting`, which waits as said.
  int16_t beginRead(int64_t handle, bool waiting = false);
  int16_t beginWrite(int64_t handle);
  // Before the write under way changes record `record`: 9 when another
  // handle holds it locked; else 0, and no other handle can lock it until
  // the transaction has ended.
  int16_t changeRecord(int64_t handle, int64_t record);
  // The same two without a round trip of their own: what the session's
  // own handles stand in the way with is given at once, and the server's
  // request goes with the transaction's next statement that gives an
  // answer (or its commit), which throws the server's refusal as an
  // SqlError with lockRefusal() (the result as above, holder() naming
  // who stood in the way); the server runs nothing of the transaction
  // sent after a refused request. Note it with noteRefusal().
  int16_t beginWriteLater(int64_t handle);
  int16_t changeRecordLater(int64_t handle, int64_t record);
  // The result of a refusal thrown as beginWriteLater says, its holder
  // kept for holder().
  int16_t noteRefusal(const SqlError &refused);
  // The write under way deletes record `record`: every lock on it ends
  // when the write commits.
  void noteDeleted(int64_t record) { deleted_.push_back(record); }
  // After the write's transaction has ended: when it committed, releases
  // the locks on the records it deleted.
  void endWrite(bool committed);

  // How many counts of table lock `type` the handle holds; whether it
  // holds record `record` locked.
  int32_t tableLockCount(int64_t handle, int type) const;
  bool holdsRecord(int64_t handle, int64_t record) const;

  // Every table and record lock on the table held by any connection, as
  // the server has them now.
  std::vector<ServerHeldLock> locksAsTheyStand() const;

 private:
  struct HandleLocks {
    std::array<int32_t, 5> tableLocks{};
    std::set<int64_t> records;
  };
  struct Key {
    int64_t key;
    bool exclusive;
    auto operator<=>(const Key &) const = default;
  };
  struct Outcome {
    int code = 0;
    std::string holder;
  };

  std::vector<Key> tableLockKeys(int type) const;
  std::vector<Key> recordLockKeys(int64_t record) const;
  bool othersInTheWay(int64_t handle, const LockRule &rule) const;
  bool othersHoldRecord(int64_t handle, int64_t record) const;
  // Sends the request for what of `keys` (and `tryKey`) the session does
  // not hold yet; each wait is bounded by `wait`, else by the lock wait.
  Outcome take(const std::vector<Key> &keys, bool xact, std::optional<Key> tryKey, bool gateWait,
               std::optional<std::chrono::milliseconds> wait = std::nullopt);
  void takeForWriteLater(const std::vector<Key> &keys, std::optional<Key> tryKey, bool gateWait);
  int16_t settled(int16_t early);
  std::vector<Key> writeKeys() const;
  int16_t takeSessionLocks(const std::vector<Key> &keys, std::optional<Key> tryKey);
  int16_t refusal(int16_t code, std::string holder);
  void awaitRefusedRecord(int64_t handle);
  void release(const std::vector<Key> &keys);
  std::vector<Key> keysOfHandle(const HandleLocks &locks) const;

  TableDatabase *db_;
  int32_t table_;
  std::string client_;
  Waits waits_;
  std::string holder_;
  std::map<int64_t, HandleLocks> handles_;
  std::map<Key, int32_t> held_;  // how often the session holds each key
  std::vector<int64_t> deleted_;
  // Each handle's last record lock that another session refused: the
  // record and when.
  struct Refusal {
    int64_t record;
    std::chrono::steady_clock::time_point at;
  };
  std::map<int64_t, Refusal> refusals_;
};

}  // namespace te
