// order_blocks.cc: SQL of the counted order index's blocks and members.
#include "order_blocks.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace te {

namespace {

// Ids are packed as 8-byte little-endian integers: on a little-endian
// host that is their bytes in memory, copied at once.
std::string packIds(const RecordIds &ids) {
  std::string bytes(ids.size() * 8, '\0');
  // Both branches must give the same bytes, since a file may move between hosts. In the loop
  // below, id 258 becomes 02 01 and six zero bytes.
  if constexpr (std::endian::native == std::endian::little) {
    if (!ids.empty()) std::memcpy(bytes.data(), ids.data(), bytes.size());
    return bytes;
  }
  for (size_t i = 0; i < ids.size(); ++i) {
    uint64_t value = static_cast<uint64_t>(ids[i]);
    for (size_t b = 0; b < 8; ++b, value >>= 8) bytes[i * 8 + b] = static_cast<char>(value & 0xff);
  }
  return bytes;
}

RecordIds unpackIds(const std::string &bytes) {
  // The division rounds down, so bytes after the last whole group of 8 are ignored: 20 bytes give
  // 2 ids.
  RecordIds ids(bytes.size() / 8);
  if constexpr (std::endian::native == std::endian::little) {
    if (!ids.empty()) std::memcpy(ids.data(), bytes.data(), ids.size() * 8);
    return ids;
  }
  for (size_t i = 0; i < ids.size(); ++i) {
    uint64_t value = 0;
    // Runs from the highest byte down, because packIds puts the lowest byte first.
    for (size_t b = 8; b-- > 0;) value = value << 8 | static_cast<uint8_t>(bytes[i * 8 + b]);
    ids[i] = static_cast<int64_t>(value);
  }
  return ids;
}

}  // namespace

void createOrderBlockSchema(Connection &db) {
  const std::string integer = db.sqlType(SqlValue::Type::Integer) + " NOT NULL";
  const std::string blob = db.sqlType(SqlValue::Type::Blob) + " NOT NULL";
  db.execute(("CREATE TABLE te_order_blocks(block_id " + db.integerKey(true) + ", order_no " +
              integer + ", seq " + blob + ", count " + integer + ", ids " + blob + ")")
                 .c_str());
  // Serves the reads of one order's blocks by seq, and makes the database refuse two blocks of an
  // order with the same key, which would leave their order undefined.
  db.execute("CREATE UNIQUE INDEX te_order_blocks_seq ON te_order_blocks(order_no, seq)");
  // The ON CONFLICT(id, order_no) clauses of setMemberBlock and setMemberBlocks rely on this
  // primary key; it also limits a record to one block per order.
  db.execute(("CREATE TABLE te_order_members(order_no " + integer + ", id " + integer +
              ", block_id " + integer + ", PRIMARY KEY(id, order_no))" + db.withoutRowid())
                 .c_str());
  ensureOrderLog(db);
}

void checkOrderBlockSchema(Connection &db) {
  // LIMIT 0 reads no rows, but the statement still has to resolve the table and column names,
  // which is the whole check.
  Query(db, "SELECT block_id, order_no, seq, count, ids FROM te_order_blocks LIMIT 0").run();
  Query(db, "SELECT order_no, id, block_id FROM te_order_members LIMIT 0").run();
}

// The change log is left alone, so its sequence numbers keep growing across a rebuild and numbers
// seen by other connections stay comparable.
void clearOrderBlocks(Connection &db) {
  Query(db, "DELETE FROM te_order_blocks").run();
  Query(db, "DELETE FROM te_order_members").run();
}

std::vector<BlockSummary> loadBlockSummaries(Connection &db, int orderNo,
                                             std::vector<RecordIds> *ids, size_t mostIds) {
  std::vector<BlockSummary> blocks;
  Query query(db, ids ? "SELECT block_id, seq, count, ids FROM te_order_blocks WHERE order_no = ? "
                        "ORDER BY seq"
                      : "SELECT block_id, seq, count FROM te_order_blocks WHERE order_no = ? "
                        "ORDER BY seq");
  query.bindInteger(1, orderNo);
  while (query.next()) {
    blocks.push_back(BlockSummary{query.integer(0), query.blob(1), query.integer(2)});
    // Column 3 exists only in the statement chosen when ids is given. The limit counts what the
    // vector already holds, so it should start empty for ids[i] to belong to blocks[i]. With
    // mostIds 2 and five blocks, the result is five summaries and two id lists.
    if (ids && ids->size() < mostIds) ids->push_back(unpackIds(query.blob(3)));
  }
  return blocks;
}

RecordIds loadBlockIds(Connection &db, int64_t block) {
  Query query(db, "SELECT ids FROM te_order_blocks WHERE block_id = ?");
  query.bindInteger(1, block);
  // An empty result does not tell a missing block from one stored with no ids.
  return query.next() ? unpackIds(query.blob(0)) : RecordIds{};
}

void storeBlockIds(Connection &db, int64_t block, const RecordIds &ids) {
  // The count and the packed ids change in one statement, so summaries read without the ids still
  // have the right count.
  Query(db, "UPDATE te_order_blocks SET count = ?, ids = ? WHERE block_id = ?")
      .bindInteger(1, static_cast<int64_t>(ids.size()))
      .bind(2, SqlValue::ofBlob(packIds(ids)))
      .bindInteger(3, block)
      .runLater();
}

int64_t insertBlock(Connection &db, int orderNo, const std::string &seq, const RecordIds &ids) {
  // Only the block's row is written. The member rows of the ids are a separate step, through
  // setMemberBlock or setMemberBlocks, which need the number returned here.
  return Query(db, "INSERT INTO te_order_blocks(order_no, seq, count, ids) VALUES(?, ?, ?, ?)" +
                       db.returning("block_id"))
      .bindInteger(1, orderNo)
      .bind(2, SqlValue::ofBlob(seq))
      .bindInteger(3, static_cast<int64_t>(ids.size()))
      .bind(4, SqlValue::ofBlob(packIds(ids)))
      .insertedId();
}

void deleteBlock(Connection &db, int64_t block) {
  // Member rows that name this block are not touched, so the caller has to move or remove them, or
  // memberBlock goes on giving the deleted number.
  Query(db, "DELETE FROM te_order_blocks WHERE block_id = ?").bindInteger(1, block).runLater();
}

std::optional<int64_t> memberBlock(Connection &db, int orderNo, int64_t id) {
  Query query(db, "SELECT block_id FROM te_order_members WHERE order_no = ? AND id = ?");
  query.bindInteger(1, orderNo).bindInteger(2, id);
  if (!query.next()) return std::nullopt;
  return query.integer(0);
}

void setMemberBlock(Connection &db, int orderNo, int64_t id, int64_t block) {
  // An existing row for the record and order is updated in place, so the same call places a new
  // record and moves one between blocks.
  Query(db,
        "INSERT INTO te_order_members(order_no, id, block_id) VALUES(?, ?, ?) "
        "ON CONFLICT(id, order_no) DO UPDATE SET block_id = excluded.block_id")
      .bindInteger(1, orderNo)
      .bindInteger(2, id)
      .bindInteger(3, block)
      .runLater();
}

void setMemberBlocks(Connection &db, int orderNo, const RecordIds &ids, int64_t block) {
  if (ids.empty()) return;
  // One statement over the ids as rows costs far less than one per row.
  Query(db, "INSERT INTO te_order_members(order_no, id, block_id) SELECT ?, value, ? FROM " +
                db.idRows() +
                // WHERE true: SQLite reads an ON after a FROM as a join's.
                " WHERE true ON CONFLICT(id, order_no) DO UPDATE SET block_id = excluded.block_id")
      .bindInteger(1, orderNo)
      .bindInteger(2, block)
      .bindText(3, db.idList(ids))
      .runLater();
}

void removeMember(Connection &db, int orderNo, int64_t id) {
  Query(db, "DELETE FROM te_order_members WHERE order_no = ? AND id = ?")
      .bindInteger(1, orderNo)
      .bindInteger(2, id)
      .run();
}

RecordIds unplacedIds(Connection &db, int orderNo, int64_t above) {
  // The bound is exclusive. With records 5, 6 and 7 of which 6 is placed, above 4 gives 5 and 7,
  // and above 5 gives 7 alone.
  Query query(db,
              "SELECT r.id FROM te_records r WHERE r.id > ? AND NOT EXISTS (SELECT 1 FROM "
              "te_order_members m WHERE m.id = r.id AND m.order_no = ?) ORDER BY r.id");
  query.bindInteger(1, above).bindInteger(2, orderNo);
  RecordIds ids;
  while (query.next()) ids.push_back(query.integer(0));
  return ids;
}

StoredBlock storedBlock(Connection &db, int64_t block) {
  Query query(db, "SELECT order_no, seq, count FROM te_order_blocks WHERE block_id = ?");
  query.bindInteger(1, block);
  StoredBlock stored;
  stored.block = block;
  // For a missing row orderNo stays 0, which is also the primary order's number, so callers must
  // test exists first.
  if (!query.next()) return stored;
  stored.exists = true;
  stored.orderNo = static_cast<int>(query.integer(0));
  stored.summary = BlockSummary{block, query.blob(1), query.integer(2)};
  return stored;
}

bool hasOrderLog(Connection &db) {
  return db.hasTable("te_order_log");
}

void ensureOrderLog(Connection &db) {
  // Sequence numbers are rowids (on the server a sequence's): each new
  // entry takes a number above the newest, and trimming never removes the
  // newest entry, so they only grow.
  db.execute(("CREATE TABLE IF NOT EXISTS te_order_log(seq " + db.integerKey(true) + ", block_id " +
              db.sqlType(SqlValue::Type::Integer) + " NOT NULL)")
                 .c_str());
}

int64_t lastLoggedChange(Connection &db) {
  if (!hasOrderLog(db)) return 0;
  Query query(db, "SELECT max(seq) FROM te_order_log");
  // max over an empty table still gives one row, holding NULL, so the null test is what turns an
  // empty log into 0.
  return query.next() && !query.isNull(0) ? query.integer(0) : 0;
}

int64_t logBlockChange(Connection &db, int64_t block) {
  int64_t seq = Query(db, "INSERT INTO te_order_log(block_id) VALUES(?)" + db.returning("seq"))
                    .bindInteger(1, block)
                    .insertedId();
  // Trimming on every 256th number spares the other appends the delete. At seq 4352 entries up to
  // 256 go and 257 to 4352 stay, 4096 in all; until the next trim the log grows by up to 255 more.
  // At seq 256 the bound is negative and nothing goes.
  if (seq % kLogTrimStep == 0)
    Query(db, "DELETE FROM te_order_log WHERE seq <= ?")
        .bindInteger(1, seq - kKeptLogEntries)
        .run();
  return seq;
}

LoggedChanges changesSince(Connection &db, int64_t seen, size_t limit) {
  LoggedChanges changes;
  // The entry `seen` itself must still be there (the log's first entry is
  // 1), or entries after it may have been trimmed.
  int64_t from = std::max<int64_t>(seen, 1);
  Query query(db, "SELECT seq, block_id FROM te_order_log WHERE seq >= ? ORDER BY seq LIMIT ?");
  // The two extra rows are the entry seen itself and one past the limit, which shows there is too
  // much to catch up with. For seen 10 and limit 512, rows 10 to 523 are read, and 523 is the
  // 513th new one.
  query.bindInteger(1, from).bindInteger(2, static_cast<int64_t>(limit) + 2);
  bool first = true;
  size_t read = 0;
  // A caller that is already up to date gets its own number back, so it can store last without a
  // special case.
  changes.last = seen;
  while (query.next()) {
    int64_t seq = query.integer(0);
    // A first row other than from means the entry was trimmed or belongs to another log. The
    // result goes back with complete still false.
    if (first && seq != from) return changes;
    first = false;
    if (seq <= seen) continue;
    if (++read > limit) return changes;
    int64_t block = query.integer(1);
    // The 0 is also added to blocks, so callers should look at everything before they treat the
    // list as block numbers.
    if (block == kEveryBlock) changes.everything = true;
    changes.blocks.push_back(block);
    changes.last = seq;
  }
  // No entry at all: complete only when nothing was ever logged.
  if (first && seen != 0) return changes;
  // A block changed many times is listed once: entries 7, 3, 7 become 3, 7. Sorting first is
  // needed because unique drops only neighbouring repeats.
  std::sort(changes.blocks.begin(), changes.blocks.end());
  changes.blocks.erase(std::unique(changes.blocks.begin(), changes.blocks.end()),
                       changes.blocks.end());
  changes.complete = true;
  return changes;
}

}  // namespace te
