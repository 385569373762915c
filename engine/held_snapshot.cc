// held_snapshot.cc: keeping a read transaction open while nobody commits,
// or while the commits since changed only record values.
#include "held_snapshot.h"

#include "snapshot_releaser.h"
#include "sqlite_util.h"

namespace te {

HeldSnapshot::HeldSnapshot(Connection &db, const ChangeCounter &counter,
                           ConnectionOpener openNewest)
    : db_(db), counter_(counter), openNewest_(std::move(openNewest)) {
  db_.holdReadsWith(this);
}

HeldSnapshot::~HeldSnapshot() {
  end();
  db_.holdReadsWith(nullptr);
}

bool HeldSnapshot::catchUp(uint64_t now) noexcept {
  if (now == scanned_) return true;
  // Always counted from the snapshot's own stamp: a span longer than the
  // ring means the snapshot is too old to keep.
  if ((now - *stamp_ + 1) / 2 > ChangeRing::capacity()) return false;
  try {
    found_.clear();
    if (!counter_.changedBetween(scanned_, now, found_)) return false;
    changed_.insert(found_.begin(), found_.end());
  } catch (...) {  // no memory: a new snapshot needs none of this
    return false;
  }
  scanned_ = now & ~uint64_t{1};
  return changed_.size() <= kMostChanged;
}

bool HeldSnapshot::resume(bool olderAllowed) noexcept {
  if (!held_) return false;
  if (db_.transactionOpen() && stamp_) {
    std::optional<uint64_t> now = counter_.current();
    if (now && *now >= *stamp_ && catchUp(*now) && (changed_.empty() || olderAllowed)) return true;
  }
  end();
  return false;
}

Connection *HeldSnapshot::newestConnection() {
  if (!newest_ && openNewest_) {
    newest_ = openNewest_();
    if (!newest_) openNewest_ = nullptr;  // tried once
  }
  return newest_.get();
}

bool HeldSnapshot::readNewest(const std::function<void(Connection &)> &read) {
  if (!held_ || !stamp_ || !db_.transactionOpen()) return false;
  Connection *newest = newestConnection();
  if (!newest) return false;
  try {
    Transaction tx(*newest, TxKind::Read);
    read(*newest);
    tx.commit();
  } catch (const SqlError &) {
    return false;
  }
  // The snapshot read began after every commit tagged below the counter
  // now: when those since the held one's last look changed only record
  // values, the records' places are the held snapshot's.
  std::optional<uint64_t> now = counter_.current();
  return now && *now >= scanned_ && catchUp(*now);
}

void HeldSnapshot::begun() noexcept {
  std::optional<uint64_t> now = counter_.current();
  stamp_ = now ? std::optional<uint64_t>(*now & ~uint64_t{1}) : std::nullopt;
  scanned_ = stamp_.value_or(0);
  changed_.clear();
}

bool HeldSnapshot::keep() {
  if (!stamp_) return false;
  if (!held_) held_ = noteSnapshotHeld(*this);
  return held_;
}

void HeldSnapshot::end() noexcept {
  changed_.clear();
  if (!held_) return;
  held_ = false;
  noteSnapshotEnded(*this);
  db_.rollbackNow();
}

}  // namespace te
