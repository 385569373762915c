// table_meta.cc: the table's facts in te_meta.
#include "table_meta.h"

#include <sys/random.h>

#include <chrono>
#include <cstdio>

#include "engine_error.h"

namespace te {

namespace {
constexpr const char *kEngineMark = "tabengine";
constexpr int64_t kFormat = 1;

void setMeta(Connection &db, const char *key, const SqlValue &value) {
  Query(db,
        "INSERT INTO te_meta(key, value) VALUES(?, ?) "
        "ON CONFLICT(key) DO UPDATE SET value = excluded.value")
      .bindText(1, key)
      .bind(2, value)
      .run();
}

SqlValue metaValue(Connection &db, const char *key) {
  Query query(db, "SELECT value FROM te_meta WHERE key = ?");
  query.bindText(1, key);
  return query.next() ? query.value(0) : SqlValue();
}
}  // namespace

void createMeta(Connection &db, const std::string &identity) {
  db.execute("CREATE TABLE te_meta(key TEXT PRIMARY KEY, value)");
  setMeta(db, "engine", SqlValue::ofText(kEngineMark));
  setMeta(db, "format", SqlValue::ofInteger(kFormat));
  setMeta(db, "identity", SqlValue::ofText(identity));
  setMeta(db, "changes", SqlValue::ofInteger(0));
  setMeta(db, "last_id", SqlValue::ofInteger(0));
}

std::string readIdentity(Connection &db) {
  SqlValue mark = metaValue(db, "engine");
  SqlValue format = metaValue(db, "format");
  SqlValue identity = metaValue(db, "identity");
  SqlValue changes = metaValue(db, "changes");
  bool ours = mark.type == SqlValue::Type::Text && mark.bytes == kEngineMark &&
              format.type == SqlValue::Type::Integer && format.integer == kFormat &&
              identity.type == SqlValue::Type::Text && !identity.bytes.empty() &&
              identity.bytes.size() <= 64 && changes.type == SqlValue::Type::Integer;
  if (!ours) fail(kTableCorrupted);
  return identity.bytes;
}

void resetMeta(Connection &db, const std::string &identity) {
  setMeta(db, "identity", SqlValue::ofText(identity));
  setMeta(db, "changes", SqlValue::ofInteger(0));
  Query(db, "DELETE FROM te_meta WHERE key IN ('liveness', 'stamp_pending')").run();
}

std::optional<FileKey> readLivenessFile(Connection &db) {
  SqlValue value = metaValue(db, "liveness");
  unsigned long long device = 0, inode = 0;
  char end = 0;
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

void setStampPending(Connection &db, bool pending) {
  setMeta(db, "stamp_pending", SqlValue::ofInteger(pending ? 1 : 0));
}

int64_t readChangeCount(Connection &db) {
  SqlValue changes = metaValue(db, "changes");
  return changes.type == SqlValue::Type::Integer ? changes.integer : 0;
}

void countChange(Connection &db) {
  Query(db, "UPDATE te_meta SET value = value + 1 WHERE key = 'changes'").run();
}

const char *const kNextRecordId =
    "(SELECT max(value, (SELECT coalesce(max(id), 0) FROM te_records)) + 1 FROM te_meta "
    "WHERE key = 'last_id')";

void noteRecordId(Connection &db, int64_t id) {
  Query(db, "UPDATE te_meta SET value = ? WHERE key = 'last_id'").bindInteger(1, id).run();
}

std::optional<int64_t> lastRecordId(Connection &db) {
  SqlValue last = metaValue(db, "last_id");
  if (last.type != SqlValue::Type::Integer) return std::nullopt;
  return last.integer;
}

uint64_t randomNumber() {
  uint64_t value = 0;
  if (getrandom(&value, sizeof value, 0) == static_cast<ssize_t>(sizeof value)) return value;
  // No kernel randomness: mix the clock and the address of a local.
  uint64_t clock =
      static_cast<uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count());
  return clock * 0x9E3779B97F4A7C15ull ^ reinterpret_cast<uintptr_t>(&value);
}

std::string newIdentity() {
  char text[33];
  std::snprintf(text, sizeof text, "%016llx%016llx",
                static_cast<unsigned long long>(randomNumber()),
                static_cast<unsigned long long>(randomNumber()));
  return text;
}

}  // namespace te
