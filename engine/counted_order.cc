// counted_order.cc: one order's counted index: its in-process view of the
// stored blocks, and the changes a record write makes to them.
#include "counted_order.h"

#include <algorithm>
#include <iterator>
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

// Record ids up to this many times the record count (and a little more)
// have their block remembered: 4 bytes each.
constexpr size_t kMappedIdsPerRecord = 4;
constexpr size_t kMappedIdsAlways = 65536;

// The stored blocks disagree with each other: the file is damaged.
[[noreturn]] void inconsistent() {
  fail(kTableCorrupted);
}

// Records waiting for their place are placed one by one while there are
// fewer than one per this many records of the order (each costs a few
// lookups); more are merged in by a scan of the whole order.
constexpr int64_t kRecordsPerPlacedOne = 32;

// Fills keys[first, last) with rising keys strictly between `low` and
// `high`, halving the range, so that n keys grow by about log2(n) bits.
void fillKeysBetween(std::vector<std::string> &keys, size_t first, size_t last,
                     const std::string &low, const std::string &high) {
  if (first >= last) return;
  size_t middle = first + (last - first) / 2;
  keys[middle] = keyBetween(low, &high);
  fillKeysBetween(keys, first, middle, low, keys[middle]);
  fillKeysBetween(keys, middle + 1, last, keys[middle], high);
}

// `count` rising keys after `low` and before `high` (null: none above).
std::vector<std::string> keysAfter(const std::string &low, const std::string *high, size_t count) {
  std::vector<std::string> keys(count);
  if (high) {
    fillKeysBetween(keys, 0, count, low, *high);
    return keys;
  }
  std::string key = low;
  for (std::string &next : keys) next = key = keyAfter(key);
  return keys;
}
}  // namespace

void CountedOrder::load(Connection &db) {
  if (loaded_) return;
  // The ids come with the summaries' rows; a block whose ids disagree with
  // its count is left for idsOf to find damaged when it is needed.
  std::vector<RecordIds> ids;
  blocks_ = loadBlockSummaries(db, orderNo_, &ids, kKeptBlocks);
  decoded_.clear();
  blockOfId_.clear();
  reindex();
  decoded_.reserve(ids.size());
  for (size_t slot = 0; slot < ids.size(); ++slot)
    if (static_cast<int64_t>(ids[slot].size()) == blocks_[slot].count)
      keepIds(blocks_[slot].block, std::move(ids[slot]));
  loaded_ = true;
}

void CountedOrder::reindex() {
  slotOf_.clear();
  reindexFrom(0);
}

void CountedOrder::reindexFrom(size_t first) {
  std::vector<int64_t> counts;
  counts.reserve(blocks_.size());
  for (size_t slot = 0; slot < blocks_.size(); ++slot) {
    if (blocks_[slot].count < 1) inconsistent();
    if (slot >= first) slotOf_[blocks_[slot].block] = slot;
    counts.push_back(blocks_[slot].count);
  }
  counts_.assign(counts);
}

void CountedOrder::insertedSlot(size_t slot) {
  if (slot + 1 != blocks_.size() || counts_.size() != slot) return reindexFrom(slot);
  if (blocks_[slot].count < 1) inconsistent();
  slotOf_[blocks_[slot].block] = slot;
  counts_.push_back(blocks_[slot].count);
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
  if (block > 0 && block <= UINT32_MAX) {
    const size_t mapped =
        kMappedIdsPerRecord * static_cast<size_t>(counts_.total()) + kMappedIdsAlways;
    for (int64_t id : ids) {
      if (id <= 0 || static_cast<size_t>(id) >= mapped) continue;
      if (static_cast<size_t>(id) >= blockOfId_.size())
        blockOfId_.resize(
            std::min(mapped, std::max(static_cast<size_t>(id) + 1, blockOfId_.size() * 2)));
      blockOfId_[static_cast<size_t>(id)] = static_cast<uint32_t>(block);
    }
  }
  if (decoded_.size() >= kKeptBlocks && !decoded_.count(block)) decoded_.erase(decoded_.begin());
  decoded_[block] = std::move(ids);
}

// Where record `id` stands when the block remembered for it still holds
// it (its ids are read when they are not kept); nothing otherwise.
std::optional<CountedOrder::Spot> CountedOrder::knownSpot(Connection &db, int64_t id) {
  if (id <= 0 || static_cast<size_t>(id) >= blockOfId_.size()) return std::nullopt;
  const uint32_t block = blockOfId_[static_cast<size_t>(id)];
  auto slot = block != 0 ? slotOf_.find(block) : slotOf_.end();
  if (slot == slotOf_.end()) return std::nullopt;
  const RecordIds &ids = idsOf(db, slot->second);
  auto at = std::find(ids.begin(), ids.end(), id);
  if (at == ids.end()) return std::nullopt;
  return Spot{slot->second, static_cast<size_t>(at - ids.begin())};
}

std::optional<CountedOrder::Spot> CountedOrder::spotOf(Connection &db, int64_t id) {
  load(db);
  if (std::optional<Spot> known = knownSpot(db, id)) return known;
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

namespace {
// The leading values of position `tuple` in `order` that no other record
// shares: every order of a keyed table ends in the key fields and the
// record id, and the key is unique (each write that gives a record a key
// checks it in the same transaction), so the key's values place the
// record alone; the last record before them is the one before the whole
// position, found without the id's level of the lookup.
Tuple placingValues(const RecordOrder &order, const Tuple &tuple) {
  const std::vector<OrderColumn> &columns = order.columns();
  if (columns.size() < 2 || tuple.size() != columns.size() || columns.back().name != "id")
    return tuple;
  return Tuple(tuple.begin(), tuple.end() - 1);
}
}  // namespace

// Puts record `id`, at `tuple` in the SQL order, right after the record
// the SQL order places before it; `known` tells whether it may already be
// in a block (a record changed).
void CountedOrder::placeAfterPrevious(Connection &db, int64_t id, const Tuple &tuple, bool known) {
  load(db);
  std::optional<Located> previous = sqlOrder_.before(db, placingValues(sqlOrder_, tuple));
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

void CountedOrder::placeUnplaced(Connection &db, int64_t above) {
  load(db);
  RecordIds waiting = unplacedIds(db, orderNo_, above);
  if (waiting.empty()) return;
  std::unordered_set<int64_t> fresh(waiting.begin(), waiting.end());
  int64_t total = counts_.total() + static_cast<int64_t>(fresh.size());
  if (static_cast<int64_t>(fresh.size()) * kRecordsPerPlacedOne >= total)
    return mergeUnplaced(db, fresh);
  // In the order, so that the record before each one is placed already.
  std::vector<Located> placing;
  sqlOrder_.eachAbove(db, above, [&](const Located &record) {
    if (fresh.count(record.id)) placing.push_back(record);
  });
  for (const Located &record : placing) placeNew(db, record.id, record.position);
}

// Merges the records `fresh` (in no block yet) into the blocks: one scan of
// the order gives every record's place; each new record goes into the
// block of the placed record before it (the first block when none is), and
// a block that grows past kMaxBlockIds is cut into even pieces, the first
// staying where it is. Placed records keep their blocks but in the pieces
// cut off, so only they and the new records write member rows.
void CountedOrder::mergeUnplaced(Connection &db, const std::unordered_set<int64_t> &fresh) {
  std::vector<RecordIds> merged(std::max<size_t>(blocks_.size(), 1));
  size_t slot = 0, index = 0, into = 0;  // the next placed id expected; where new ones go
  RecordIds current = blocks_.empty() ? RecordIds{} : idsOf(db, 0);
  sqlOrder_.eachId(db, [&](int64_t id) {
    if (fresh.count(id)) {
      merged[into].push_back(id);
      return;
    }
    while (index == current.size()) {
      if (++slot >= blocks_.size()) inconsistent();
      current = idsOf(db, slot);
      index = 0;
    }
    if (current[index++] != id) inconsistent();
    into = slot;
    merged[slot].push_back(id);
  });
  if (!blocks_.empty() && (slot + 1 != blocks_.size() || index != current.size())) inconsistent();
  std::vector<BlockSummary> blocks;
  std::vector<int64_t> changed;
  for (size_t at = 0; at < merged.size(); ++at)
    storeMerged(db, at, merged[at], fresh, blocks, changed);
  blocks_ = std::move(blocks);
  reindex();
  if (changed.size() > kMostEntriesRefreshed) {
    logged(db, kEveryBlock);
    return;
  }
  for (int64_t block : changed) logged(db, block);
}

// Stores block `slot`'s ids after a merge (`ids`, the new ones in `fresh`;
// the order's first block when it had none), in pieces of at most
// kMaxBlockIds; appends their summaries to `blocks` and the numbers of the
// blocks written to `changed`.
void CountedOrder::storeMerged(Connection &db, size_t slot, const RecordIds &ids,
                               const std::unordered_set<int64_t> &fresh,
                               std::vector<BlockSummary> &blocks, std::vector<int64_t> &changed) {
  bool existing = slot < blocks_.size();
  if (existing && static_cast<int64_t>(ids.size()) == blocks_[slot].count) {
    blocks.push_back(blocks_[slot]);  // nothing new in it
    return;
  }
  if (ids.empty()) return;
  size_t pieces = (ids.size() + kMaxBlockIds - 1) / kMaxBlockIds;
  size_t each = (ids.size() + pieces - 1) / pieces;
  std::string first = existing ? blocks_[slot].seq : firstKey();
  const std::string *next = slot + 1 < blocks_.size() ? &blocks_[slot + 1].seq : nullptr;
  std::vector<std::string> seqs = keysAfter(first, next, pieces - 1);
  seqs.insert(seqs.begin(), first);
  for (size_t piece = 0; piece < pieces; ++piece) {
    auto from = ids.begin() + static_cast<std::ptrdiff_t>(piece * each);
    RecordIds part(from,
                   from + static_cast<std::ptrdiff_t>(std::min(each, ids.size() - piece * each)));
    bool stays = existing && piece == 0;
    int64_t block = stays ? blocks_[slot].block : insertBlock(db, orderNo_, seqs[piece], part);
    if (stays) {
      storeBlockIds(db, block, part);
      RecordIds added;
      std::copy_if(part.begin(), part.end(), std::back_inserter(added),
                   [&](int64_t id) { return fresh.count(id) > 0; });
      setMemberBlocks(db, orderNo_, added, block);
    } else {
      setMemberBlocks(db, orderNo_, part, block);
    }
    blocks.push_back(BlockSummary{block, seqs[piece], static_cast<int64_t>(part.size())});
    changed.push_back(block);
    keepIds(block, std::move(part));
  }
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
    insertedSlot(0);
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
  setMemberBlocks(db, orderNo_, upper, fresh);
  logged(db, block);
  logged(db, fresh);
  counts_.add(slot, static_cast<int64_t>(ids.size()) - blocks_[slot].count);
  blocks_[slot].count = static_cast<int64_t>(ids.size());
  blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(slot + 1),
                 BlockSummary{fresh, seq, static_cast<int64_t>(upper.size())});
  insertedSlot(slot + 1);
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
    slotOf_.erase(block);
    blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(spot.slot));
    reindexFrom(spot.slot);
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
  blockOfId_.clear();
  RecordIds ids;
  std::string seq = firstKey();
  auto storeFull = [&] {
    int64_t block = insertBlock(db, orderNo_, seq, ids);
    setMemberBlocks(db, orderNo_, ids, block);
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
