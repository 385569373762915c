// table_meta.cc: the table's facts in te_meta.
#include "table_meta.h"

#include <sys/random.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "engine_error.h"

namespace te {

namespace {
// createMeta writes these two and readIdentity compares them exactly, so changing either one makes
// existing tables fail with kTableCorrupted.
constexpr const char *kEngineMark = "tabengine";
constexpr int64_t kFormat = 1;

// The value's type picks the column, and a conflict updates that column alone. Where each type has
// its own column, a key must therefore keep one type: a value of another type would leave the old
// one in its column, and metaValue could still return that.
void setMeta(Connection &db, const char *key, const SqlValue &value) {
  const std::string column = db.metaColumn(value.type);
  Query(db, "INSERT INTO te_meta(key, " + column +
                ") VALUES(?, ?) ON CONFLICT(key) DO UPDATE SET " + column + " = excluded." + column)
      .bindText(1, key)
      .bind(2, value)
      .run();
}

constexpr SqlValue::Type kValueTypes[] = {SqlValue::Type::Integer, SqlValue::Type::Real,
                                          SqlValue::Type::Text, SqlValue::Type::Blob};

// te_meta's value columns (one on SQLite, where they are all `value`).
std::vector<std::string> metaColumns(const Connection &db) {
  std::vector<std::string> columns;
  for (SqlValue::Type type : kValueTypes)
    if (std::find(columns.begin(), columns.end(), db.metaColumn(type)) == columns.end())
      columns.push_back(db.metaColumn(type));
  return columns;
}

// Gives a default SqlValue both for a missing key and for a row whose value columns are all NULL.
// Callers tell these from a real value by testing the type they expect.
SqlValue metaValue(Connection &db, const char *key) {
  std::string columns;
  for (const std::string &column : metaColumns(db))
    columns += (columns.empty() ? "" : ", ") + column;
  Query query(db, "SELECT " + columns + " FROM te_meta WHERE key = ?");
  query.bindText(1, key);
  if (!query.next()) return SqlValue();
  // The value is in the one column that is not NULL.
  for (int column = 0; column < query.columnCount(); ++column)
    if (!query.isNull(column)) return query.value(column);
  return SqlValue();
}
}  // namespace

void createMeta(Connection &db, const std::string &identity) {
  // Typeless where one column holds every kind of value (SQLite), else a
  // column of each kind's type.
  std::vector<std::string> columns = metaColumns(db);
  const bool typed = columns.size() > 1;
  std::string sql = "CREATE TABLE te_meta(key " + db.sqlType(SqlValue::Type::Text) + " PRIMARY KEY";
  for (SqlValue::Type type : kValueTypes) {
    // Each column is erased from the list once declared, so types that share a column declare it
    // once. With the single column `value`, Integer finds and takes it, and Real, Text and Blob
    // then find nothing and are skipped.
    auto at = std::find(columns.begin(), columns.end(), db.metaColumn(type));
    if (at == columns.end()) continue;
    sql += ", " + *at + (typed ? " " + db.sqlType(type) : "");
    columns.erase(at);
  }
  db.execute((sql + ")").c_str());
  setMeta(db, "engine", SqlValue::ofText(kEngineMark));
  setMeta(db, "format", SqlValue::ofInteger(kFormat));
  setMeta(db, "identity", SqlValue::ofText(identity));
  // The counter and last_id must exist from the start: countChange, writeBatchMeta and writeLastId
  // use plain UPDATEs, which would change nothing without a row. In an empty table nextRecordId
  // then gives 0 + 1 = 1.
  setMeta(db, "changes", SqlValue::ofInteger(0));
  setMeta(db, "last_id", SqlValue::ofInteger(0));
}

std::string readIdentity(Connection &db) {
  SqlValue mark = metaValue(db, "engine");
  SqlValue format = metaValue(db, "format");
  SqlValue identity = metaValue(db, "identity");
  SqlValue changes = metaValue(db, "changes");
  // Types are tested before contents, since a missing row gives no usable value. An identity may
  // have 1 to 64 bytes; newIdentity makes 32.
  bool ours = mark.type == SqlValue::Type::Text && mark.bytes == kEngineMark &&
              format.type == SqlValue::Type::Integer && format.integer == kFormat &&
              identity.type == SqlValue::Type::Text && !identity.bytes.empty() &&
              identity.bytes.size() <= 64 && changes.type == SqlValue::Type::Integer;
  if (!ours) fail(kTableCorrupted);
  return identity.bytes;
}

// last_id is left alone, so a copy goes on numbering after the ids its source gave. No transaction
// is opened here; the caller's must hold these statements together.
void resetMeta(Connection &db, const std::string &identity) {
  setMeta(db, "identity", SqlValue::ofText(identity));
  setMeta(db, "changes", SqlValue::ofInteger(0));
  Query(db, "DELETE FROM te_meta WHERE key IN ('liveness', 'stamp_pending')").run();
}

std::optional<FileKey> readLivenessFile(Connection &db) {
  SqlValue value = metaValue(db, "liveness");
  unsigned long long device = 0, inode = 0;
  char end = 0;
  // The extra %c catches trailing text: "12:34" converts two items and is accepted, "12:34x"
  // converts three and "12" only one, and both give nothing.
  if (value.type != SqlValue::Type::Text ||
      std::sscanf(value.bytes.c_str(), "%llu:%llu%c", &device, &inode, &end) != 2)
    return std::nullopt;
  return FileKey{static_cast<dev_t>(device), static_cast<ino_t>(inode)};
}

void writeLivenessFile(Connection &db, const FileKey &file) {
  setMeta(db, "liveness",
          SqlValue::ofText(std::to_string(static_cast<unsigned long long>(file.device)) + ":" +
                           std::to_string(static_cast<unsigned long long>(file.inode))));
}

bool stampPending(Connection &db) {
  SqlValue value = metaValue(db, "stamp_pending");
  return value.type == SqlValue::Type::Integer && value.integer != 0;
}

// Clearing stores 0 and keeps the row; stampPending reads that 0 and a missing row alike as false.
void setStampPending(Connection &db, bool pending) {
  setMeta(db, "stamp_pending", SqlValue::ofInteger(pending ? 1 : 0));
}

// Adds the batch's noted changes to the stored count: 40 stored and 3 noted give 43. A missing
// counter counts as 0.
int64_t readChangeCount(Connection &db) {
  SqlValue changes = metaValue(db, "changes");
  return (changes.type == SqlValue::Type::Integer ? changes.integer : 0) + db.batchNotes().changes;
}

void countChange(Connection &db) {
  Connection::BatchNotes &batch = db.batchNotes();
  if (batch.open) {
    ++batch.changes;
    return;
  }
  Query(db, "UPDATE te_meta SET value = value + 1 WHERE key = 'changes'").runLater();
}

// Deleting the newest records does not free their ids: with last_id 7 and a highest remaining id
// of 5 the result is 8. If te_records already reaches 9, it is 10. The coalesce puts 0 in place of
// the NULL that max(id) gives for an empty table.
std::string nextRecordId(const Connection &db) {
  return "(SELECT " + db.greatest() +
         "(value, (SELECT coalesce(max(id), 0) FROM te_records)) + 1 FROM te_meta "
         "WHERE key = 'last_id')";
}

namespace {
// An UPDATE and not an upsert, because nextRecordId and lastRecordId recognise a file that keeps
// no ids by its missing last_id row, which must not appear here.
void writeLastId(Connection &db, int64_t id) {
  Query(db, "UPDATE te_meta SET value = ? WHERE key = 'last_id'").bindInteger(1, id).runLater();
}
}  // namespace

// The notes are not cleared here. Until they are, a second call would add the changes again, and
// readChangeCount would count them twice.
void writeBatchMeta(Connection &db) {
  Connection::BatchNotes &batch = db.batchNotes();
  if (!batch.open) return;
  // A noted id of 0 means the batch added no record, so the stored last_id must stay as it is.
  if (batch.lastId > 0) writeLastId(db, batch.lastId);
  if (batch.changes > 0)
    Query(db, "UPDATE te_meta SET value = value + ? WHERE key = 'changes'")
        .bindInteger(1, batch.changes)
        .run();
}

// In a batch the newest id simply replaces the one before, which relies on ids being given in
// rising order, as batchNextRecordId gives them.
void noteRecordId(Connection &db, int64_t id) {
  Connection::BatchNotes &batch = db.batchNotes();
  if (batch.open)
    batch.lastId = id;
  else
    writeLastId(db, id);
}

// The first add of a batch gets nothing here and needs nextRecordId instead. Once id 12 is noted,
// this gives 13.
std::optional<int64_t> batchNextRecordId(Connection &db) {
  const Connection::BatchNotes &batch = db.batchNotes();
  if (!batch.open || batch.lastId == 0) return std::nullopt;
  return batch.lastId + 1;
}

std::optional<int64_t> lastRecordId(Connection &db) {
  SqlValue last = metaValue(db, "last_id");
  if (last.type != SqlValue::Type::Integer) return std::nullopt;
  // Whichever is higher counts: 10 stored and 12 noted give 12, and a batch without adds notes 0,
  // so the stored 10 stands.
  return std::max(last.integer, db.batchNotes().lastId);
}

std::optional<std::string> readStampRow(Connection &db) {
  SqlValue stamp = metaValue(db, "stamp");
  if (stamp.type != SqlValue::Type::Text) return std::nullopt;
  return stamp.bytes;
}

void writeStampRow(Connection &db, const std::string &stamp) {
  if (stamp.empty())
    Query(db, "DELETE FROM te_meta WHERE key = 'stamp'").run();
  else
    setMeta(db, "stamp", SqlValue::ofText(stamp));
}

uint64_t randomNumber() {
  uint64_t value = 0;
  // An error or a short read falls through to the mix below, so this function reports no failure.
  if (getrandom(&value, sizeof value, 0) == static_cast<ssize_t>(sizeof value)) return value;
  // No kernel randomness: mix the clock and the address of a local.
  uint64_t clock =
      static_cast<uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count());
  return clock * 0x9E3779B97F4A7C15ull ^ reinterpret_cast<uintptr_t>(&value);
}

std::string newIdentity() {
  // Two numbers of 16 digits each plus the terminating zero; the zero padding keeps the length at
  // 32 even for small numbers.
  char text[33];
  std::snprintf(text, sizeof text, "%016llx%016llx",
                static_cast<unsigned long long>(randomNumber()),
                static_cast<unsigned long long>(randomNumber()));
  return text;
}

}  // namespace te
