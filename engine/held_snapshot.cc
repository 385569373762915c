// held_snapshot.cc: keeping a read transaction open while nobody commits,
// or while the commits since changed only record values.
#include "held_snapshot.h"

#include "snapshot_releaser.h"
#include "sqlite_util.h"

namespace te {

HeldSnapshot::HeldSnapshot(Connection &db, const ChangeCounter &counter)
    : db_(db), counter_(counter) {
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
