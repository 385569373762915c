// physical_order.cc: keys of the physical order.
#include "physical_order.h"

#include <algorithm>
#include <cstdint>

#include "engine_error.h"
#include "table_meta.h"

namespace te {

namespace {
constexpr uint64_t kFirstKey = uint64_t{1} << 32;
constexpr uint64_t kAppendStep = uint64_t{1} << 24;

std::string bigEndian(uint64_t value) {
  std::string bytes(8, '\0');
  for (int i = 7; i >= 0; --i, value >>= 8)
    bytes[static_cast<size_t>(i)] = static_cast<char>(value & 0xff);
  return bytes;
}

// The first eight bytes of a key as a number (missing bytes are 0).
uint64_t leadingNumber(const std::string &key) {
  uint64_t value = 0;
  for (size_t i = 0; i < 8; ++i)
    value = value << 8 | (i < key.size() ? static_cast<uint8_t>(key[i]) : 0u);
  return value;
}

// The key an appended record takes from the id the next record gets at
// the earliest (one past the highest id given so far); nothing once the
// counter has no room for it.
std::optional<std::string> keyOfNextId(int64_t lastId) {
  uint64_t next = static_cast<uint64_t>(lastId < 0 ? 0 : lastId) + 1;
  if (next > (UINT64_MAX - kFirstKey) / kAppendStep - 2) return std::nullopt;
  return bigEndian(kFirstKey + next * kAppendStep);
}

std::optional<std::string> neighbourKey(Connection &db, const char *sql, const std::string *next) {
  Query query(db, sql);
  if (next) query.bind(1, SqlValue::ofBlob(*next));
  if (!query.next()) return std::nullopt;
  return query.blob(0);
}
}  // namespace

std::string keyBetween(const std::string &low, const std::string *high) {
  std::string key;
  bool bounded = high != nullptr;
  for (size_t i = 0;; ++i) {
    unsigned a = i < low.size() ? static_cast<uint8_t>(low[i]) : 0u;
    unsigned b = bounded ? (i < high->size() ? static_cast<uint8_t>((*high)[i]) : 0u) : 256u;
    bool pastBoth = i >= low.size() && (!bounded || i >= high->size());
    if (a > b || (a == b && pastBoth)) fail(kSystemError);
    if (a == b) {
      key.push_back(static_cast<char>(a));
      continue;
    }
    unsigned middle = (a + b) / 2;
    if (middle > a) {
      key.push_back(static_cast<char>(middle));
      return key;
    }
    // b is a + 1: keep a, and from here on anything above low's rest fits.
    key.push_back(static_cast<char>(a));
    bounded = false;
  }
}

std::string firstKey() {
  return bigEndian(kFirstKey);
}

std::string keyAfter(const std::string &last) {
  uint64_t lead = leadingNumber(last);
  if (lead <= UINT64_MAX - 2 * kAppendStep) return bigEndian(lead + kAppendStep);
  return keyBetween(last, nullptr);
}

namespace {
// The last record's key ("" when there is none).
std::string lastKey(Connection &db) {
  return neighbourKey(db, "SELECT seq FROM te_records ORDER BY seq DESC LIMIT 1", nullptr)
      .value_or(std::string());
}
}  // namespace

std::string keyAfterLast(Connection &db) {
  // Inside a write batch: the highest key given, which the last record's
  // key never exceeds (a deleted record's may stay the highest: a key past
  // it serves as well).
  Connection::BatchNotes &batch = db.batchNotes();
  if (batch.open && !batch.seqKnown) {
    batch.lastSeq = lastKey(db);
    batch.seqKnown = true;
  }
  const std::string last = batch.open ? batch.lastSeq : lastKey(db);
  return last.empty() ? firstKey() : keyAfter(last);
}

void noteKeyGiven(Connection &db, const std::string &key) {
  Connection::BatchNotes &batch = db.batchNotes();
  if (batch.open && batch.seqKnown) batch.lastSeq = std::max(batch.lastSeq, key);
}

// After the last record's key, and after the key of every record appended
// before, deleted ones included: a handle left where a deleted last record
// stood then finds a record appended since as its next. Ids are never
// reused, so a key made from the next id grows with every add (and every
// appended key of a table made with ids was made so, or from a record of
// a lower id, so it stays below).
std::string appendKey(Connection &db) {
  std::string key = keyAfterLast(db);
  if (std::optional<int64_t> lastId = lastRecordId(db))
    if (std::optional<std::string> fromId = keyOfNextId(*lastId)) key = std::max(key, *fromId);
  return key;
}

std::string keyBefore(Connection &db, const std::string &next) {
  std::optional<std::string> previous =
      neighbourKey(db, "SELECT seq FROM te_records WHERE seq < ? ORDER BY seq DESC LIMIT 1", &next);
  return keyBetween(previous.value_or(std::string()), &next);
}

}  // namespace te
