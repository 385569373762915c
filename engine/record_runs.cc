// record_runs.cc: the read cache's runs of records, their storage reused.
#include "record_runs.h"

namespace te {

RecordRun &RecordRuns::toFill() {
  Slot &slot = slots_[next_];
  next_ = static_cast<uint32_t>((next_ + 1) % slots_.size());
  slot.kept = false;
  slot.run.used = 0;
  return slot.run;
}

void RecordRuns::keep(RecordRun &run, size_t order) {
  for (uint32_t at = 0; at < slots_.size(); ++at) {
    Slot &slot = slots_[at];
    if (&slot.run != &run) continue;
    slot.order = order;
    slot.kept = run.used > 0;
    slot.near = 0;
    latest_ = at;
    return;
  }
}

void RecordRuns::forgetAll() {
  for (Slot &slot : slots_) slot.kept = false;
}

RecordRuns::Found RecordRuns::foundAt(uint32_t slot, uint32_t row) const {
  const Slot &found = slots_[slot];
  found.near = row;
  latest_ = slot;
  return Found{&found.run.rows[row], &found.run, found.run.firstRank + found.run.step * row,
               found.order};
}

const Located *RecordRuns::atRank(size_t order, int64_t rank) const {
  // The run of the record found last first: a reader moving on stays in it.
  for (uint32_t turn = 0; turn <= slots_.size(); ++turn) {
    const uint32_t at = turn == 0 ? latest_ : turn - 1;
    const Slot &slot = slots_[at];
    if (!slot.kept || slot.order != order) continue;
    const int64_t row = (rank - slot.run.firstRank) * slot.run.step;
    if (row < 0 || row >= static_cast<int64_t>(slot.run.used)) continue;
    return &foundAt(at, static_cast<uint32_t>(row)).row->at;
  }
  return nullptr;
}

RecordRuns::Found RecordRuns::find(int64_t id, Runs where) const {
  const size_t turns = where == Runs::Latest ? 1 : slots_.size() + 1;
  for (uint32_t turn = 0; turn < turns; ++turn) {
    const uint32_t at = turn == 0 ? latest_ : turn - 1;
    const Slot &slot = slots_[at];
    if (!slot.kept) continue;
    // The row found last there, and the ones right after and before it.
    for (uint32_t row : {slot.near, slot.near + 1, slot.near - 1})
      if (row < slot.run.used && slot.run.rows[row].at.id == id) return foundAt(at, row);
  }
  return Found{};
}

}  // namespace te
