// counted_order.cc: one order's counted index: its in-process view of the
// stored blocks, and the changes a record write makes to them.
#include "counted_order.h"

#include <algorithm>
#include <unordered_set>

#include "engine_error.h"
#include "physical_order.h"

namespace te {

namespace {
// Decoded blocks kept in memory per order: enough for every block of a
// million-record order (about 9,000 of at most 112 ids; some 8 MiB), so
// that going to a record number by rank reads no block twice there.
// Past that, one kept block makes room for each new one.
constexpr size_t kKeptBlocks = 10240;

// The stored blocks disagree with each other: the file is damaged.
[[noreturn]] void inconsistent() {
  fail(kTableCorrupted);
}
}  // namespace

void CountedOrder::load(Connection &db) {
  if (loaded_) return;
  blocks_ = loadBlockSummaries(db, orderNo_);
  decoded_.clear();
  reindex();
  loaded_ = true;
}

void CountedOrder::reindex() {
  slotOf_.clear();
  std::vector<int64_t> counts;
  for (size_t slot = 0; slot < blocks_.size(); ++slot) {
    if (blocks_[slot].count < 1) inconsistent();
    slotOf_[blocks_[slot].block] = slot;
    counts.push_back(blocks_[slot].count);
  }
  counts_.assign(counts);
}

const RecordIds &CountedOrder::idsOf(Connection &db, size_t slot) {
  int64_t block = blocks_[slot].block;
  auto found = decoded_.find(block);
  if (found != decoded_.end()) return found->second;
  RecordIds ids = loadBlockIds(db, block);
  if (static_cast<int64_t>(ids.size()) != blocks_[slot].count) inconsistent();
  keepIds(block, std::move(ids));
  return decoded_[block];
}

void CountedOrder::keepIds(int64_t block, RecordIds ids) {
  if (decoded_.size() >= kKeptBlocks && !decoded_.count(block)) decoded_.erase(decoded_.begin());
  decoded_[block] = std::move(ids);
}

std::optional<CountedOrder::Spot> CountedOrder::spotOf(Connection &db, int64_t id) {
  load(db);
  std::optional<int64_t> block = memberBlock(db, orderNo_, id);
  if (!block) return std::nullopt;
  auto slot = slotOf_.find(*block);
  if (slot == slotOf_.end()) inconsistent();
  const RecordIds &ids = idsOf(db, slot->second);
  auto at = std::find(ids.begin(), ids.end(), id);
  if (at == ids.end()) inconsistent();
  return Spot{slot->second, static_cast<size_t>(at - ids.begin())};
}

int64_t CountedOrder::count(Connection &db) {
  load(db);
  return counts_.total();
}

std::optional<int64_t> CountedOrder::rankOf(Connection &db, int64_t id) {
  std::optional<Spot> spot = spotOf(db, id);
  if (!spot) return std::nullopt;
  return counts_.before(spot->slot) + static_cast<int64_t>(spot->index) + 1;
}

std::optional<int64_t> CountedOrder::idAt(Connection &db, int64_t n) {
  load(db);
  if (n < 1 || n > counts_.total()) return std::nullopt;
  int64_t before = 0;
  size_t slot = counts_.find(n, before);
  const RecordIds &ids = idsOf(db, slot);
  return ids[static_cast<size_t>(n - before - 1)];
}

std::optional<int64_t> CountedOrder::neighbour(Connection &db, int64_t id, bool forward,
                                               bool &known) {
  std::optional<Spot> spot = spotOf(db, id);
  known = spot.has_value();
  if (!spot) return std::nullopt;
  const RecordIds &ids = idsOf(db, spot->slot);
  if (forward && spot->index + 1 < ids.size()) return ids[spot->index + 1];
  if (!forward && spot->index > 0) return ids[spot->index - 1];
  if (forward && spot->slot + 1 < blocks_.size()) return idsOf(db, spot->slot + 1).front();
  if (!forward && spot->slot > 0) return idsOf(db, spot->slot - 1).back();
  return std::nullopt;
}

void CountedOrder::place(Connection &db, int64_t id, const Tuple &tuple) {
  placeAfterPrevious(db, id, tuple, true);
}

void CountedOrder::placeNew(Connection &db, int64_t id, const Tuple &tuple) {
  placeAfterPrevious(db, id, tuple, false);
}

// Puts record `id`, at `tuple` in the SQL order, right after the record
// the SQL order places before it; `known` tells whether it may already be
// in a block (a record changed).
void CountedOrder::placeAfterPrevious(Connection &db, int64_t id, const Tuple &tuple, bool known) {
  load(db);
  std::optional<Located> previous = sqlOrder_.before(db, tuple);
  int64_t wanted = previous ? previous->id : 0;  // record ids start at 1
  int64_t now = known ? neighbour(db, id, false, known).value_or(0) : 0;
  if (known && now == wanted) return;  // still in its place
  if (known) eraseAt(db, *spotOf(db, id), id);
  Spot target;
  if (wanted != 0) {
    std::optional<Spot> after = spotOf(db, wanted);
    if (!after) inconsistent();
    target = Spot{after->slot, after->index + 1};
  }
  insertAt(db, target, id);
}

void CountedOrder::remove(Connection &db, int64_t id) {
  if (std::optional<Spot> spot = spotOf(db, id)) eraseAt(db, *spot, id);
}

void CountedOrder::insertAt(Connection &db, Spot spot, int64_t id) {
  if (blocks_.empty()) {
    RecordIds ids{id};
    int64_t block = insertBlock(db, orderNo_, firstKey(), ids);
    setMemberBlock(db, orderNo_, id, block);
    logged(db, block);
    blocks_.push_back(BlockSummary{block, firstKey(), 1});
    reindex();
    keepIds(block, std::move(ids));
    return;
  }
  RecordIds ids = idsOf(db, spot.slot);
  ids.insert(ids.begin() + static_cast<std::ptrdiff_t>(spot.index), id);
  int64_t block = blocks_[spot.slot].block;
  setMemberBlock(db, orderNo_, id, block);
  if (ids.size() > kMaxBlockIds) return splitBlock(db, spot.slot, ids, spot.index);
  storeBlockIds(db, block, ids);
  logged(db, block);
  ++blocks_[spot.slot].count;
  counts_.add(spot.slot, 1);
  keepIds(block, std::move(ids));
}

// Splits the overfull block at `slot` (its new ids in `ids`, the one just
// placed at `at`); the ids after the cut move to a new block, and each
// moved id rewrites its member row (a page of its own, often). When the
// new id came last: into the block as it was and a new block holding the
// new id, so appending in order leaves full blocks behind. When it lies in
// the upper half: right after it, so records added in order in the middle
// of an order (each after the one before) go on appending to the lower
// block. Else in halves.
void CountedOrder::splitBlock(Connection &db, size_t slot, RecordIds &ids, size_t at) {
  size_t cut = at + 1 == ids.size() ? at : std::max(at + 1, ids.size() / 2);
  RecordIds upper(ids.begin() + static_cast<std::ptrdiff_t>(cut), ids.end());
  ids.resize(cut);
  std::string seq = slot + 1 < blocks_.size()
                        ? keyBetween(blocks_[slot].seq, &blocks_[slot + 1].seq)
                        : keyAfter(blocks_[slot].seq);
  int64_t block = blocks_[slot].block;
  storeBlockIds(db, block, ids);
  int64_t fresh = insertBlock(db, orderNo_, seq, upper);
  for (int64_t moved : upper) setMemberBlock(db, orderNo_, moved, fresh);
  logged(db, block);
  logged(db, fresh);
  blocks_[slot].count = static_cast<int64_t>(ids.size());
  blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(slot + 1),
                 BlockSummary{fresh, seq, static_cast<int64_t>(upper.size())});
  reindex();
  keepIds(block, std::move(ids));
  keepIds(fresh, std::move(upper));
}

void CountedOrder::eraseAt(Connection &db, Spot spot, int64_t id) {
  RecordIds ids = idsOf(db, spot.slot);
  ids.erase(ids.begin() + static_cast<std::ptrdiff_t>(spot.index));
  removeMember(db, orderNo_, id);
  int64_t block = blocks_[spot.slot].block;
  if (ids.empty()) {
    deleteBlock(db, block);
    logged(db, block);
    decoded_.erase(block);
    blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(spot.slot));
    reindex();
    return;
  }
  storeBlockIds(db, block, ids);
  logged(db, block);
  --blocks_[spot.slot].count;
  counts_.add(spot.slot, -1);
  keepIds(block, std::move(ids));
}

void CountedOrder::rebuild(Connection &db) {
  blocks_.clear();
  decoded_.clear();
  RecordIds ids;
  std::string seq = firstKey();
  auto storeFull = [&] {
    int64_t block = insertBlock(db, orderNo_, seq, ids);
    for (int64_t id : ids) setMemberBlock(db, orderNo_, id, block);
    blocks_.push_back(BlockSummary{block, seq, static_cast<int64_t>(ids.size())});
    seq = keyAfter(seq);
    ids.clear();
  };
  notes_->dirty = true;
  sqlOrder_.eachId(db, [&](int64_t id) {
    ids.push_back(id);
    if (ids.size() == kMaxBlockIds) storeFull();
  });
  if (!ids.empty()) storeFull();
  reindex();
  loaded_ = true;
}

void CountedOrder::logged(Connection &db, int64_t block) {
  notes_->dirty = true;
  if (!notes_->logReady) {
    ensureOrderLog(db);
    notes_->logReady = true;
  }
  notes_->lastLogged = logBlockChange(db, block);
}

void CountedOrder::refresh(const std::vector<StoredBlock> &changed) {
  if (!loaded_) return;  // loads the stored blocks when first used
  bool placesChanged = false;
  for (const StoredBlock &stored : changed) {
    decoded_.erase(stored.block);
    bool ours = stored.exists && stored.orderNo == orderNo_;
    auto slot = slotOf_.find(stored.block);
    if (slot == slotOf_.end()) {
      placesChanged = placesChanged || ours;
      continue;
    }
    BlockSummary &kept = blocks_[slot->second];
    if (!ours || kept.seq != stored.summary.seq) {
      placesChanged = true;
      continue;
    }
    if (stored.summary.count < 1) inconsistent();
    counts_.add(slot->second, stored.summary.count - kept.count);
    kept.count = stored.summary.count;
  }
  if (placesChanged) replaceBlocks(changed);
}

// Drops every changed block from blocks_ and puts those that are this
// order's now back in their places by `seq`.
void CountedOrder::replaceBlocks(const std::vector<StoredBlock> &changed) {
  std::unordered_set<int64_t> numbers;
  for (const StoredBlock &stored : changed) numbers.insert(stored.block);
  std::erase_if(blocks_,
                [&](const BlockSummary &summary) { return numbers.count(summary.block) > 0; });
  for (const StoredBlock &stored : changed) {
    if (!stored.exists || stored.orderNo != orderNo_) continue;
    auto at = std::lower_bound(
        blocks_.begin(), blocks_.end(), stored.summary.seq,
        [](const BlockSummary &summary, const std::string &seq) { return summary.seq < seq; });
    if (at != blocks_.end() && at->seq == stored.summary.seq) inconsistent();
    blocks_.insert(at, stored.summary);
  }
  reindex();
}

}  // namespace te
