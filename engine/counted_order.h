// counted_order.h: one order's counted (order-statistic) index.
//
// The stored blocks (order_blocks.h) hold the order's record ids; this
// process keeps their summaries in order with a Fenwick tree over their
// counts, and the decoded ids of recently used blocks. So the rank of a
// record, the record at a rank and the count cost a tree walk and at most
// one block read, and a membership lookup for a record of no decoded block. Every change to a
// stored block is logged (order_blocks.h), and CountedIndex (counted_index.h) brings the cache up
// to date with another connection's commit through refresh().
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "fenwick.h"
#include "order_blocks.h"
#include "record_order.h"

namespace te {

// What a connection's counted orders wrote in the change log: kept by
// CountedIndex, shared by its orders.
struct ChangeNotes {
  bool logReady = false;   // the file has the change log
  bool dirty = false;      // a cache changed since the last state known committed
  int64_t lastLogged = 0;  // the sequence number of the newest entry written
};

class CountedOrder {
 public:
  // The counted index of order number `orderNo`, whose records are placed
  // as `sqlOrder` places them; its changes are noted in `notes`, which
  // outlives it.
  CountedOrder(int orderNo, RecordOrder sqlOrder, ChangeNotes &notes)
      : orderNo_(orderNo), sqlOrder_(std::move(sqlOrder)), notes_(&notes) {}
  int orderNo() const { return orderNo_; }
  const RecordOrder &sqlOrder() const { return sqlOrder_; }

  // The number of records in the order.
  int64_t count(Connection &db);
  // The 1-based rank of record `id`; nothing when it is not in the order.
  std::optional<int64_t> rankOf(Connection &db, int64_t id);
  // The id of the record at rank n; nothing when n is out of range.
  std::optional<int64_t> idAt(Connection &db, int64_t n);
  // The record placed right after / before record `id` (nothing at the end
  // or when `id` is not in the order); `known` tells whether `id` is.
  std::optional<int64_t> neighbour(Connection &db, int64_t id, bool forward, bool &known);

  // Inside a write transaction: record `id` was changed and stands at
  // `tuple` in the SQL order now; it takes its place there.
  void place(Connection &db, int64_t id, const Tuple &tuple);
  // Inside a write transaction: record `id` was added (it is in no block
  // yet) at position `tuple` of the SQL order; it takes its place there.
  void placeNew(Connection &db, int64_t id, const Tuple &tuple);
  // Inside a write transaction: places every record above id `above` that
  // has no block in this order yet (added while adds were deferred): one
  // by one when they are few beside the order's records, else merged into
  // the blocks from one ordered scan, each changed block written once.
  void placeUnplaced(Connection &db, int64_t above);
  // Inside a write transaction: record `id` is about to be deleted.
  void remove(Connection &db, int64_t id);
  // Inside a write transaction, after the stored blocks were cleared: fills
  // them from the SQL order.
  void rebuild(Connection &db);
  // After another connection's commit changed the blocks in `changed` (as
  // they are stored now, of any order): takes their new counts, places,
  // and ids (read again when next needed). Costs O(log m) per block whose
  // count changed, O(m) when blocks came or went.
  void refresh(const std::vector<StoredBlock> &changed);

 private:
  // Where a record stands: its block's slot in blocks_ and its index there.
  struct Spot {
    size_t slot = 0;
    size_t index = 0;
  };
  void load(Connection &db);
  void placeAfterPrevious(Connection &db, int64_t id, const Tuple &tuple, bool known);
  // Rebuilds slotOf_ and counts_ from blocks_.
  void reindex();
  // The same when only the slots from `first` on moved (slotOf_ holds no
  // block that is gone).
  void reindexFrom(size_t first);
  // The same after blocks_[slot] was inserted, the other slots' counts as
  // counts_ has them: O(log m) for a new last slot.
  void insertedSlot(size_t slot);
  const RecordIds &idsOf(Connection &db, size_t slot);
  void keepIds(int64_t block, RecordIds ids);
  std::optional<Spot> spotOf(Connection &db, int64_t id);
  std::optional<Spot> knownSpot(Connection &db, int64_t id);
  void insertAt(Connection &db, Spot spot, int64_t id);
  void eraseAt(Connection &db, Spot spot, int64_t id);
  void splitBlock(Connection &db, size_t slot, RecordIds &ids, size_t at);
  void mergeUnplaced(Connection &db, const std::unordered_set<int64_t> &fresh);
  void storeMerged(Connection &db, size_t slot, const RecordIds &ids,
                   const std::unordered_set<int64_t> &fresh, std::vector<BlockSummary> &blocks,
                   std::vector<int64_t> &changed);
  // Logs that block `block` was stored, added or deleted.
  void logged(Connection &db, int64_t block);
  void replaceBlocks(const std::vector<StoredBlock> &changed);

  int orderNo_;
  RecordOrder sqlOrder_;
  ChangeNotes *notes_;
  bool loaded_ = false;
  std::vector<BlockSummary> blocks_;                // in order
  std::unordered_map<int64_t, size_t> slotOf_;      // block number -> slot
  Fenwick counts_;                                  // over blocks_[slot].count
  std::unordered_map<int64_t, RecordIds> decoded_;  // block number -> ids
  // Record id -> the number of the block whose decoded ids held it last (0:
  // none known): a hint that spares the membership lookup, checked against
  // the block's ids. Kept for ids up to a few times the record count.
  std::vector<uint32_t> blockOfId_;
};

}  // namespace te
