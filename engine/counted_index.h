// counted_index.h: the counted order indexes of one connection's table.
//
// One CountedOrder per order that can be opened: the primary order and
// every maintained secondary index. The connection keeps them with their
// caches as long as what it reads is what they were built from: another
// connection's commit (PRAGMA data_version) or a rollback of this one
// drops them, and the next call reloads the block summaries.
#pragma once

#include <cstdint>
#include <vector>

#include "counted_order.h"
#include "record_order.h"
#include "sqlite_util.h"

namespace te {

class CountedIndex {
 public:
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
  std::vector<CountedOrder> orders_;
  int64_t version_ = 0;
  bool stale_ = true;
};

}  // namespace te
