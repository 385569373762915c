// held_snapshot.h: a connection's read transaction kept open between
// operations while nobody commits to the table, or while the commits
// since changed only record values.
//
// In the write-ahead log every read transaction takes and drops a read
// mark in NAME.db-shm (file locks, which contend between processes), and
// a read transaction that begins after another connection's commit starts
// with SQLite's page cache emptied. While the table's change counter
// (change_counter.h) keeps the value it had when a read transaction began,
// no commit has happened since, so that transaction's snapshot is still
// the newest one: the connection keeps it open at its commit, and the next
// read transaction goes on in it. When the counter has moved and the
// change ring says the commits since changed only the values of a few
// records, the held snapshot differs from the newest one in those values
// alone: a read that asks for it (TableDatabase::olderSnapshotAllowed)
// goes on in it. When it reads one of those records, it reads that record
// on a second connection of its own, in the newest snapshot (readNewest),
// as long as the commits up to that one also changed only record values:
// so the held snapshot, and SQLite's page cache with it (emptied whenever
// a read transaction begins after another connection's commit), go on
// beside a busy writer; otherwise the read stops (TableDatabase::
// readInNewest) and runs again in the newest snapshot. In every other
// case the held one ends and a new one begins. Writes, and
// statements run outside a transaction, end it first (see sqlite_util.h).
// Ended as well when the session goes idle (snapshot_releaser.h), and once
// it is more than a ring's worth of commits old: a held snapshot keeps
// writers' checkpoints from starting the log again. Used only where the
// counter page is shared by every connection (the write-ahead log), never
// in the rollback journal, where a held read lock would keep writers out.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

#include "change_counter.h"
#include "table_database.h"

namespace te {

class HeldSnapshot {
 public:
  // Opens a second connection to the table's file, for reads in the newest
  // snapshot; null when it cannot (or the file is no longer the one `db`
  // has open). Never throws.
  using ConnectionOpener = std::function<std::unique_ptr<Connection>()>;
  // Serves `db` (which it registers itself with) under `counter`; both
  // outlive it. `openNewest` opens the connection for readNewest, when
  // first needed (none: readNewest always gives false).
  HeldSnapshot(Connection &db, const ChangeCounter &counter, ConnectionOpener openNewest = {});
  // Ends the held transaction and leaves the connection.
  ~HeldSnapshot();
  HeldSnapshot(const HeldSnapshot &) = delete;
  HeldSnapshot &operator=(const HeldSnapshot &) = delete;

  // Before a read transaction: true when it goes on in the held one, which
  // is the newest snapshot, or (`olderAllowed`) one that commits since made
  // older in the values of a few records only; otherwise ends the held one,
  // if any, and gives false.
  bool resume(bool olderAllowed) noexcept;
  // Right after a read transaction's BEGIN: notes the counter, before the
  // transaction's first statement takes its snapshot.
  void begun() noexcept;
  // At a read transaction's commit: true when the transaction stays open,
  // held (the counter was mapped when it began).
  bool keep();
  // Ends the held transaction, if any. Never throws.
  void end() noexcept;
  bool held() const { return held_; }
  // True when a commit after the open transaction's snapshot changed the
  // values of record `id`.
  bool changedSinceBegun(int64_t id) const { return !changed_.empty() && changed_.count(id) > 0; }
  // Inside a read that goes on in the held snapshot, for a record it is
  // older in (changedSinceBegun): runs `read` in a read transaction of the
  // newest snapshot on the second connection. True when the commits up to
  // that snapshot changed only record values, which joins their records to
  // the changed ones: what `read` found then goes with what the held
  // snapshot gives of every other record, and of every record's place.
  // False otherwise, or when the second connection cannot be had or fails
  // (what `read` found must not be used: the read runs again in the newest
  // snapshot). Throws only what `read` throws but SqlError.
  bool readNewest(const std::function<void(Connection &)> &read);

  // The most records the commits since a held snapshot may have changed
  // for a read to go on in it.
  static constexpr size_t kMostChanged = 1024;

 private:
  // Takes in what the commits up to the counter value `now` changed: false
  // when the held snapshot can no longer serve (too old, or a commit
  // changed more than record values).
  bool catchUp(uint64_t now) noexcept;

  // The second connection of readNewest, opened at its first use; null
  // until then, and when it could not be opened (not tried again).
  Connection *newestConnection();

  Connection &db_;
  const ChangeCounter &counter_;
  ConnectionOpener openNewest_;
  std::unique_ptr<Connection> newest_;
  // Every commit tagged below it is in the snapshot (the counter when the
  // transaction began, made even); later ones may be.
  std::optional<uint64_t> stamp_;
  uint64_t scanned_ = 0;  // the ring is read up to here (even)
  std::unordered_set<int64_t> changed_;
  std::vector<int64_t> found_;  // storage for catchUp
  bool held_ = false;
};

}  // namespace te
