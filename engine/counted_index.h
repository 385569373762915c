// counted_index.h: the counted order indexes of one connection's table.
//
// One CountedOrder per order that can be opened: the primary order and
// every maintained secondary index. The connection keeps them with their
// caches as long as what it reads is what they were built from. When
// another connection has committed (PRAGMA data_version), the change log
// (order_blocks.h) names the blocks that changed since the last entry this
// connection saw, and only those are read again; the whole index is
// reloaded when the log no longer reaches back that far, when it says
// every order changed (a rebuild), when the schema changed (indexes added
// or dropped), and after a rollback of this connection's own changes.
//
// Inside a write batch (write_batch.h), which holds the table alone, adds
// are deferred: a new record is only noted, and every record added since
// is placed in bulk the next time the index is used, and before the
// batch commits, so the stored index matches the records after every
// commit. Which records wait is read from the file (records above the
// first deferred id with no member row), so a rolled back part of the
// batch leaves nothing wrong behind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "counted_order.h"
#include "record_order.h"
#include "sqlite_util.h"

namespace te {

class CountedIndex {
 public:
  CountedIndex() = default;
  CountedIndex(const CountedIndex &) = delete;  // its orders point at notes_
  CountedIndex &operator=(const CountedIndex &) = delete;

  // The counted indexes of the table `db` is connected to, valid for what
  // its current transaction sees (deferred adds are placed first). Call
  // inside a transaction. Owned by the connection.
  static CountedIndex &of(Connection &db);
  // Inside a write transaction: record `id` was added with physical key
  // `seq` and field values `fields` (by field, from index 0) as stored. It
  // takes its place in every counted order now, or later while adds are
  // deferred.
  static void noteAdded(Connection &db, int64_t id, const std::string &seq,
                        const std::vector<SqlValue> &fields);
  // Inside a write transaction that no other connection can write to or
  // read from meanwhile (a write batch): adds are deferred from now on.
  static void deferAdds(Connection &db);
  // Before the commit of the transaction in which adds were deferred:
  // places every record that waits. Throws as the placing does (the
  // transaction must not commit then).
  static void placeDeferred(Connection &db);
  // Adds are placed at once again; records still waiting are forgotten
  // (the transaction ended). Never throws.
  static void stopDeferring(Connection &db) noexcept;
  // After a part of this connection's write transaction was rolled back
  // (a savepoint): the caches are reloaded, and deferred adds looked for
  // again, when next used. Never throws.
  static void forgetRolledBack(Connection &db) noexcept;
  // The counted order placed as `order` places records; null when no
  // order of the table is.
  CountedOrder *find(const RecordOrder &order);
  // The primary order's (it holds every record).
  CountedOrder &primary() { return orders_.front(); }
  std::vector<CountedOrder> &orders() { return orders_; }
  // Inside a write transaction, after the table's indexes were rebuilt:
  // stores every counted order afresh from the records.
  void rebuild(Connection &db);

 private:
  static CountedIndex &attached(Connection &db);
  static void dropOnRollback(void *index);
  void reset(Connection &db, int64_t version);
  bool refresh(Connection &db);
  void placeWaiting(Connection &db);
  std::vector<CountedOrder> orders_;
  ChangeNotes notes_;
  int64_t version_ = 0;  // PRAGMA data_version when last brought up to date
  int64_t schema_ = 0;   // PRAGMA schema_version when loaded
  int64_t seen_ = 0;     // the newest log entry the caches include
  // The connection's snapshot the caches were last found valid in
  // (TableDatabase::transactionsBegun): the data version is not asked again
  // while Transactions go on in it.
  uint64_t checkedIn_ = 0;
  bool stale_ = true;
  bool deferring_ = false;
  // While deferring: the id below the first deferred add; records above it
  // may wait for their place (waiting_).
  std::optional<int64_t> deferredAbove_;
  bool waiting_ = false;
};

}  // namespace te
