// order_blocks.h: the stored form of the counted order index.
//
// Each counted order of a table (order_no 0 the primary order, otherwise
// the index number of a secondary order) is a sequence of blocks in
// te_order_blocks, ordered by their byte-string key `seq`; a block holds up
// to kMaxBlockIds record ids in their order as a packed array, and its
// count. te_order_members gives each record's block per order. Both live in
// NAME.db and change in the same transaction as the records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sqlite_util.h"

namespace te {

// Blocks split when they grow past this many ids.
constexpr size_t kMaxBlockIds = 256;

using RecordIds = std::vector<int64_t>;

// A block without its ids: what the in-process index keeps of every block.
struct BlockSummary {
  int64_t block = 0;
  std::string seq;
  int64_t count = 0;
};

// Creates the two tables and their index (new table files).
void createOrderBlockSchema(Connection &db);
// Throws SqlError when the tables or their columns are missing.
void checkOrderBlockSchema(Connection &db);
// Removes every block and membership of every order.
void clearOrderBlocks(Connection &db);

// Order `orderNo`'s blocks in their order.
std::vector<BlockSummary> loadBlockSummaries(Connection &db, int orderNo);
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
void removeMember(Connection &db, int orderNo, int64_t id);

}  // namespace te
