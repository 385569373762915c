// held_snapshot.h: a connection's read transaction kept open between
// operations while nobody commits to the table.
//
// In the write-ahead log every read transaction takes and drops a read
// mark in NAME.db-shm (file locks, which contend between processes). While
// the table's change counter (change_counter.h) keeps the even value it
// had when a read transaction began, no commit has happened since, so that
// transaction's snapshot is still the newest one: the connection keeps it
// open at its commit, and the next read transaction goes on in it. One
// that finds the counter moved (or odd) ends it and begins a new one.
// Writes, and statements run outside a transaction, end it first (see
// sqlite_util.h). Ended as well when the session goes idle
// (snapshot_releaser.h): a held snapshot keeps writers' checkpoints from
// starting the log again. Used only where the counter page is shared by
// every connection (the write-ahead log), never in the rollback journal,
// where a held read lock would keep writers out.
#pragma once

#include <cstdint>
#include <optional>

#include "change_counter.h"
#include "table_database.h"

namespace te {

class HeldSnapshot {
 public:
  // Serves `db` (which it registers itself with) under `counter`; both
  // outlive it.
  HeldSnapshot(Connection &db, const ChangeCounter &counter);
  // Ends the held transaction and leaves the connection.
  ~HeldSnapshot();
  HeldSnapshot(const HeldSnapshot &) = delete;
  HeldSnapshot &operator=(const HeldSnapshot &) = delete;

  // Before a read transaction: true when the held one is still the newest
  // snapshot, so the transaction goes on in it; otherwise ends the held
  // one, if any, and gives false.
  bool resume() noexcept;
  // Right after a read transaction's BEGIN: notes the counter, before the
  // transaction's first statement takes its snapshot.
  void begun() noexcept;
  // At a read transaction's commit: true when the transaction stays open,
  // held (the counter was even when it began).
  bool keep();
  // Ends the held transaction, if any. Never throws.
  void end() noexcept;
  bool held() const { return held_; }

 private:
  Connection &db_;
  const ChangeCounter &counter_;
  std::optional<uint64_t> stamp_;  // the counter when the transaction began
  bool held_ = false;
};

}  // namespace te
