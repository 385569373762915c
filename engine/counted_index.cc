// counted_index.cc: keeping a connection's counted order indexes in step
// with the table file.
#include "counted_index.h"

#include <memory>

#include "catalog.h"
#include "order_blocks.h"

namespace te {

namespace {
// Changes when another connection commits to the file.
int64_t dataVersion(Connection &db) {
  Query query(db, "PRAGMA data_version");
  return query.next() ? query.integer(0) : 0;
}
}  // namespace

void CountedIndex::dropOnRollback(void *index) {
  static_cast<CountedIndex *>(index)->stale_ = true;
}

CountedIndex &CountedIndex::of(Connection &db) {
  std::shared_ptr<void> &slot = db.attachment();
  if (!slot) {
    auto created = std::make_shared<CountedIndex>();
    sqlite3_rollback_hook(db.raw(), &CountedIndex::dropOnRollback, created.get());
    slot = created;
  }
  CountedIndex &index = *static_cast<CountedIndex *>(slot.get());
  int64_t version = dataVersion(db);
  if (index.stale_ || version != index.version_) index.reset(db, version);
  return index;
}

void CountedIndex::reset(Connection &db, int64_t version) {
  orders_.clear();
  stale_ = true;
  Catalog catalog = readTableInfo(db).catalog;
  orders_.emplace_back(0, RecordOrder(catalog.primaryOrder()));
  for (const auto &[no, index] : catalog.secondaries)
    if (index.maintained) orders_.emplace_back(no, RecordOrder(catalog.secondaryOrder(index)));
  version_ = version;
  stale_ = false;
}

CountedOrder *CountedIndex::find(const std::vector<OrderColumn> &columns) {
  for (CountedOrder &order : orders_)
    if (order.sqlOrder().columns() == columns) return &order;
  return nullptr;
}

void CountedIndex::rebuild(Connection &db) {
  reset(db, dataVersion(db));
  clearOrderBlocks(db);
  for (CountedOrder &order : orders_) order.rebuild(db);
}

}  // namespace te
