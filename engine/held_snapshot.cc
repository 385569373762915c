// held_snapshot.cc: keeping a read transaction open while nobody commits.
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

bool HeldSnapshot::resume() noexcept {
  if (!held_) return false;
  if (db_.transactionOpen() && counter_.stable() == stamp_) return true;
  end();
  return false;
}

void HeldSnapshot::begun() noexcept {
  stamp_ = counter_.stable();
}

bool HeldSnapshot::keep() {
  if (!stamp_) return false;
  if (!held_) held_ = noteSnapshotHeld(*this);
  return held_;
}

void HeldSnapshot::end() noexcept {
  if (!held_) return;
  held_ = false;
  noteSnapshotEnded(*this);
  db_.rollbackNow();
}

}  // namespace te
