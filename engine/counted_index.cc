// counted_index.cc: keeping a connection's counted order indexes in step
// with the table file.
#include "counted_index.h"

#include <algorithm>
#include <memory>

#include "catalog.h"
#include "order_blocks.h"

namespace te {

namespace {
// True while only a read transaction is open: every transaction of this
// connection before it has ended, so the caches hold committed state.
bool onlyReading(const Connection &db) {
  return db.openTransaction() == TxKind::Read;
}
}  // namespace

void CountedIndex::dropOnRollback(void *index) {
  auto *self = static_cast<CountedIndex *>(index);
  if (self->notes_.dirty) self->stale_ = true;
  // The records that waited were rolled back with the transaction.
  self->deferredAbove_.reset();
  self->waiting_ = false;
}

CountedIndex &CountedIndex::attached(Connection &db) {
  std::shared_ptr<void> &slot = db.attachment();
  if (!slot) {
    auto created = std::make_shared<CountedIndex>();
    db.followRollbacks(&CountedIndex::dropOnRollback, created.get());
    slot = created;
  }
  return *static_cast<CountedIndex *>(slot.get());
}

CountedIndex &CountedIndex::of(Connection &db) {
  CountedIndex &index = attached(db);
  // Inside one snapshot (a Transaction, or those that went on in the held
  // one after it) nothing can change: checked once.
  const uint64_t transaction = db.transactionsBegun();
  if (index.stale_ || index.checkedIn_ != transaction || !db.inTransaction()) {
    // Where asking costs a round trip, the caches go on unasked when they
    // hold the newest version seen; the read runs again when they did not.
    if (!index.stale_ && db.inTransaction() && db.assumeDataVersion(index.version_)) {
      if (onlyReading(db)) index.notes_.dirty = false;
      index.checkedIn_ = transaction;
      if (index.waiting_) index.placeWaiting(db);
      return index;
    }
    int64_t version = db.dataVersion();
    if (!index.stale_ && onlyReading(db)) index.notes_.dirty = false;
    if (index.stale_) {
      index.reset(db, version);
    } else if (version != index.version_) {
      if (index.refresh(db))
        index.version_ = version;
      else
        index.reset(db, version);
    }
    index.checkedIn_ = transaction;
  }
  if (index.waiting_) index.placeWaiting(db);
  return index;
}

void CountedIndex::noteAdded(Connection &db, int64_t id, const std::string &seq,
                             const std::vector<SqlValue> &fields) {
  CountedIndex &index = attached(db);
  if (index.deferring_) {
    // Ids only grow: every record added from now on is above this one.
    if (!index.deferredAbove_) index.deferredAbove_ = id - 1;
    index.waiting_ = true;
    return;
  }
  for (CountedOrder &order : of(db).orders())
    order.placeNew(db, id, order.sqlOrder().positionFrom(id, seq, fields));
}

void CountedIndex::deferAdds(Connection &db) {
  attached(db).deferring_ = true;
}

void CountedIndex::placeDeferred(Connection &db) {
  CountedIndex &index = attached(db);
  if (index.waiting_) of(db);
}

void CountedIndex::stopDeferring(Connection &db) noexcept {
  std::shared_ptr<void> &slot = db.attachment();
  if (!slot) return;
  auto &index = *static_cast<CountedIndex *>(slot.get());
  index.deferring_ = false;
  index.deferredAbove_.reset();
  index.waiting_ = false;
}

void CountedIndex::forgetRolledBack(Connection &db) noexcept {
  std::shared_ptr<void> &slot = db.attachment();
  if (!slot) return;
  auto &index = *static_cast<CountedIndex *>(slot.get());
  if (index.notes_.dirty) index.stale_ = true;
  // Records the rolled back part placed may wait again.
  if (index.deferredAbove_) index.waiting_ = true;
}

// Places the records added while adds were deferred, in every order.
void CountedIndex::placeWaiting(Connection &db) {
  for (CountedOrder &order : orders_) order.placeUnplaced(db, *deferredAbove_);
  waiting_ = false;
}

void CountedIndex::reset(Connection &db, int64_t version) {
  orders_.clear();
  stale_ = true;
  Catalog catalog = readTableInfo(db).catalog;
  notes_ = ChangeNotes{hasOrderLog(db), false, 0};
  if (!notes_.logReady && db.openTransaction() == TxKind::Write) {
    ensureOrderLog(db);  // a file made before the log: its first writer adds it
    notes_.logReady = true;
  }
  seen_ = notes_.logReady ? lastLoggedChange(db) : 0;
  schema_ = db.schemaVersion();
  orders_.emplace_back(0, RecordOrder(catalog.primaryOrder()), notes_);
  for (const auto &[no, index] : catalog.secondaries)
    if (index.maintained)
      orders_.emplace_back(no, RecordOrder(catalog.secondaryOrder(index)), notes_);
  version_ = version;
  stale_ = false;
}

// Another connection has committed: applies the blocks its commits
// changed, as the log names them. False when that cannot be done and
// everything must be reloaded.
bool CountedIndex::refresh(Connection &db) {
  // This connection's own committed entries come before the other's.
  seen_ = std::max(seen_, notes_.lastLogged);
  if (!notes_.logReady || db.schemaVersion() != schema_) return false;
  // Nothing logged after it (the commits were this connection's, or
  // changed records only): the blocks stand, without a look at the log.
  if (db.newestLoggedChange() == seen_) return true;
  LoggedChanges changes = changesSince(db, seen_, kMostEntriesRefreshed);
  if (!changes.complete || changes.everything) return false;
  std::vector<StoredBlock> changed;
  changed.reserve(changes.blocks.size());
  for (int64_t block : changes.blocks) changed.push_back(storedBlock(db, block));
  for (CountedOrder &order : orders_) order.refresh(changed);
  seen_ = changes.last;
  return true;
}

CountedOrder *CountedIndex::find(const RecordOrder &order) {
  for (CountedOrder &counted : orders_)
    if (counted.sqlOrder().identity() == order.identity()) return &counted;
  return nullptr;
}

void CountedIndex::rebuild(Connection &db) {
  reset(db, db.dataVersion());
  clearOrderBlocks(db);
  for (CountedOrder &order : orders_) order.rebuild(db);
  notes_.lastLogged = logBlockChange(db, kEveryBlock);
}

}  // namespace te
