// order_blocks.h: the stored form of the counted order index.
//
// Each counted order of a table (order_no 0 the primary order, otherwise
// the index number of a secondary order) is a sequence of blocks in
// te_order_blocks, ordered by their byte-string key `seq`; a block holds up
// to kMaxBlockIds record ids in their order as a packed array, and its
// count. te_order_members gives each record's block per order, keyed by
// record first in new files, so a record's entries of every order share a
// page (older files key them by order first; the statements are the same).
// Both live in NAME.db and change in the same transaction as the records.
//
// te_order_log is the change log other connections refresh their cached
// block summaries from: every transaction that changes a block appends the
// block's number under the next sequence number (block 0: every order
// changed, after a rebuild). It keeps its newest kKeptLogEntries entries;
// a connection that saw an older sequence number than the oldest kept
// reloads everything.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sqlite_util.h"

namespace te {

// Blocks split when they grow past this many ids: a block's row (896 bytes
// of ids) fits in one page of a new table file without overflow pages, so
// a write changes one page per block. Larger blocks of older files split
// when they next grow.
constexpr size_t kMaxBlockIds = 112;

using RecordIds = std::vector<int64_t>;

// A block without its ids: what the in-process index keeps of every block.
struct BlockSummary {
  int64_t block = 0;
  std::string seq;
  int64_t count = 0;
};

// Log entries kept; the log is trimmed every kLogTrimStep entries.
constexpr int64_t kKeptLogEntries = 4096;
constexpr int64_t kLogTrimStep = 256;
// The block number of a log entry that means "every order changed".
constexpr int64_t kEveryBlock = 0;
// Past this many log entries to catch up with, a connection reloads the
// whole index instead; a change of more blocks than this at once is
// logged as one entry of kEveryBlock.
constexpr size_t kMostEntriesRefreshed = 512;

// Creates the tables, their index and the change log (new table files).
void createOrderBlockSchema(Connection &db);
// Throws SqlError when the tables or their columns are missing.
void checkOrderBlockSchema(Connection &db);
// Removes every block and membership of every order.
void clearOrderBlocks(Connection &db);

// Order `orderNo`'s blocks in their order. `ids`, when given, receives the
// stored ids of the first `mostIds` of them, in the same order (read from
// the rows the summaries come from, so they cost no further page).
std::vector<BlockSummary> loadBlockSummaries(Connection &db, int orderNo,
                                             std::vector<RecordIds> *ids = nullptr,
                                             size_t mostIds = 0);
// The ids of block `block`, in order (empty when there is no such block).
RecordIds loadBlockIds(Connection &db, int64_t block);
// Writes block `block`'s ids and count.
void storeBlockIds(Connection &db, int64_t block, const RecordIds &ids);
// Adds a block to order `orderNo` and gives its number.
int64_t insertBlock(Connection &db, int orderNo, const std::string &seq, const RecordIds &ids);
void deleteBlock(Connection &db, int64_t block);

// The block that holds record `id` in order `orderNo`.
std::optional<int64_t> memberBlock(Connection &db, int orderNo, int64_t id);
// Records that `id` is held by `block` in order `orderNo`.
void setMemberBlock(Connection &db, int orderNo, int64_t id, int64_t block);
// The same for every id of `ids`, in one statement.
void setMemberBlocks(Connection &db, int orderNo, const RecordIds &ids, int64_t block);
void removeMember(Connection &db, int orderNo, int64_t id);
// The ids above `above` of the records that have no block in order
// `orderNo` (added, and not placed yet), in rising order.
RecordIds unplacedIds(Connection &db, int orderNo, int64_t above);

// A block as it is stored now; `exists` false when it was deleted.
struct StoredBlock {
  int64_t block = 0;
  bool exists = false;
  int orderNo = 0;
  BlockSummary summary;
};
StoredBlock storedBlock(Connection &db, int64_t block);

// True when the file has the change log (files made before it had none).
bool hasOrderLog(Connection &db);
// Creates the change log when the file has none (inside a write
// transaction).
void ensureOrderLog(Connection &db);
// The newest sequence number in the log; 0 when it is empty or missing.
int64_t lastLoggedChange(Connection &db);
// Inside a write transaction: appends block `block` (kEveryBlock: all) to
// the log, trims it, and gives the entry's sequence number.
int64_t logBlockChange(Connection &db, int64_t block);

// The log's entries after sequence number `seen`. `complete` is false when
// the log no longer reaches back to `seen` (entries were trimmed, or the
// log is not the one `seen` came from); `blocks` then means nothing.
struct LoggedChanges {
  bool complete = false;
  bool everything = false;      // an entry of kEveryBlock
  std::vector<int64_t> blocks;  // distinct, in no particular order
  int64_t last = 0;             // the newest sequence number read
};
// Reads at most `limit` entries; more makes the result incomplete.
LoggedChanges changesSince(Connection &db, int64_t seen, size_t limit);

}  // namespace te
