// registry_reader.cc: reading the engine's lock registry (te_sessions,
// te_table_locks, te_record_locks in NAME.db).
#include "registry_reader.h"

#include <map>

#include "field_values.h"
#include "holder_liveness.h"
#include "read_only_database.h"

namespace zamtab {
namespace {

// Gathers the sessions first, both into the result and into a map from token to client name and
// liveness, then resolves the holder of each table and record lock through that map. readSessions
// therefore has to run before the two lock readers. Record locks take one more query each, which
// turns the locked record's id into readable text from the catalog's field names and types. The
// queries share one read-only database object.
struct KnownSession {
  std::string client;
  bool alive = false;
};

// Joins a lock to its session by token. A token without a session row gives an empty client name
// and alive false; `since` is the lock's own time, not the session's.
HolderInfo holderOf(const std::map<int64_t, KnownSession> &sessions, int64_t token, double since) {
  const auto found = sessions.find(token);
  if (found == sessions.end()) return {token, "", since, false};
  return {token, found->second.client, since, found->second.alive};
}

void readSessions(const ReadOnlyDatabase &db, const HolderLiveness &liveness,
                  LockRegistry &registry, std::map<int64_t, KnownSession> &known) {
  Statement sessions(db, "SELECT token, client, exclusive, since FROM te_sessions ORDER BY since");
  while (sessions.next()) {
    SessionEntry entry;
    // Liveness is asked once per session row and reused for its locks, so a session and its locks
    // agree within one report.
    entry.holder = {sessions.integer(0), sessions.text(1), sessions.real(3),
                    liveness.alive(sessions.integer(0))};
    entry.exclusive = sessions.integer(2) != 0;
    // Has to come before the push_back below, which moves the client name out of the entry.
    known[entry.holder.token] = {entry.holder.client, entry.holder.alive};
    registry.sessions.push_back(std::move(entry));
  }
}

void readTableLocks(const ReadOnlyDatabase &db, const std::map<int64_t, KnownSession> &known,
                    LockRegistry &registry) {
  Statement locks(db,
                  "SELECT token, type, count, since FROM te_table_locks WHERE count > 0 "
                  "ORDER BY since");
  while (locks.next()) {
    TableLockEntry entry;
    entry.holder = holderOf(known, locks.integer(0), locks.real(3));
    entry.type = static_cast<int16_t>(locks.integer(1));
    entry.count = locks.integer(2);
    registry.tableLocks.push_back(std::move(entry));
  }
}

// The fields that show a record: the key, else the first field (memo
// texts are left out).
std::vector<int16_t> showingFields(const TableCatalog &catalog) {
  // Field numbers start at 1 and vector positions at 0, hence the - 1 below; the catalog must have
  // at least one field.
  std::vector<int16_t> fields = catalog.primaryKey;
  if (fields.empty()) fields.push_back(1);
  // Only the first chosen field is tested. The empty list makes shownRecord return an empty text
  // without a query.
  if (catalog.fields[static_cast<size_t>(fields[0]) - 1].type.kind == FieldKind::memo) return {};
  return fields;
}

// "Name=Ada, Born=1815-12-10": the record's showing fields, read from the
// engine's record table, whose columns are named by field number (f1, f2).
std::string shownRecord(const ReadOnlyDatabase &db, const TableCatalog &catalog,
                        const std::vector<int16_t> &fields, int64_t record) {
  if (fields.empty()) return "";
  std::string columns;
  // Only integers go into the statement text, so nothing needs quoting; the record id is bound.
  // Fields 1 and 3 give "SELECT f1, f3 FROM te_records WHERE id = ?".
  for (int16_t field : fields) columns += (columns.empty() ? "f" : ", f") + std::to_string(field);
  const std::string sql = "SELECT " + columns + " FROM te_records WHERE id = ?";
  Statement values(db, sql.c_str());
  values.bind(1, record);
  // The lock row can still be there when the record's row is not.
  if (!values.next()) return "(deleted)";
  std::string shown;
  for (size_t i = 0; i < fields.size(); ++i) {
    const FieldInfo &field = catalog.fields[static_cast<size_t>(fields[i]) - 1];
    std::string text;
    // A NULL field keeps an empty text and shows as "Name=".
    if (!values.isNull(static_cast<int>(i))) {
      switch (field.type.kind) {
        case FieldKind::shortNumber:
          text = std::to_string(values.integer(static_cast<int>(i)));
          break;
        case FieldKind::number:
          text = numberText(values.real(static_cast<int>(i)));
          break;
        case FieldKind::date:
          text = dateText(static_cast<int32_t>(values.integer(static_cast<int>(i))));
          break;
        default:
          text = values.text(static_cast<int>(i));
      }
    }
    shown += (shown.empty() ? "" : ", ") + field.name + "=" + text;
  }
  return shown;
}

void readRecordLocks(const ReadOnlyDatabase &db, const TableCatalog &catalog,
                     const std::map<int64_t, KnownSession> &known, LockRegistry &registry) {
  Statement locks(db, "SELECT token, record_id, since FROM te_record_locks ORDER BY since");
  // Worked out once, since the choice depends on the catalog and not on the lock.
  const std::vector<int16_t> fields = showingFields(catalog);
  while (locks.next()) {
    RecordLockEntry entry;
    entry.holder = holderOf(known, locks.integer(0), locks.real(2));
    entry.record = locks.integer(1);
    entry.shown = shownRecord(db, catalog, fields, entry.record);
    registry.recordLocks.push_back(std::move(entry));
  }
}

}  // namespace

LockRegistry readLockRegistry(const std::string &table, const TableCatalog &catalog) {
  const ReadOnlyDatabase db(table);
  const HolderLiveness liveness(table);
  LockRegistry registry;
  std::map<int64_t, KnownSession> known;
  readSessions(db, liveness, registry, known);
  readTableLocks(db, known, registry);
  readRecordLocks(db, catalog, known, registry);
  return registry;
}

}  // namespace zamtab
