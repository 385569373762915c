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
#pragma once

#include <cstdint>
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
  // its current transaction sees. Call inside a transaction. Owned by the
  // connection.
  static CountedIndex &of(Connection &db);
  // The counted order placed as `columns` places records; null when no
  // order of the table is.
  CountedOrder *find(const std::vector<OrderColumn> &columns);
  // The primary order's (it holds every record).
  CountedOrder &primary() { return orders_.front(); }
  std::vector<CountedOrder> &orders() { return orders_; }
  // Inside a write transaction, after the table's indexes were rebuilt:
  // stores every counted order afresh from the records.
  void rebuild(Connection &db);

 private:
  static void dropOnRollback(void *index);
  void reset(Connection &db, int64_t version);
  bool refresh(Connection &db);
  std::vector<CountedOrder> orders_;
  ChangeNotes notes_;
  int64_t version_ = 0;  // PRAGMA data_version when last brought up to date
  int64_t schema_ = 0;   // PRAGMA schema_version when loaded
  int64_t seen_ = 0;     // the newest log entry the caches include
  bool stale_ = true;
};

}  // namespace te
