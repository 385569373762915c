// record_io.cc: records in te_records.
#include "record_io.h"

#include <cmath>
#include <map>
#include <tuple>
#include <vector>

#include "dates.h"
#include "physical_order.h"
#include "record_order.h"
#include "table_meta.h"

namespace te {

void blankValue(SqlValue &value) {
  value.type = SqlValue::Type::Null;
  value.integer = 0;
  value.real = 0;
  value.bytes.clear();
}

void normalize(FieldKind kind, SqlValue &value) {
  using Type = SqlValue::Type;
  switch (kind) {
    case FieldKind::Alpha:
      if (value.type != Type::Text || value.bytes.empty()) blankValue(value);
      return;
    case FieldKind::Short:
      if (value.type != Type::Integer || value.integer <= -32768 || value.integer > 32767)
        blankValue(value);
      return;
    case FieldKind::Number:
      if (value.type == Type::Integer) {
        value.type = Type::Real;
        value.real = static_cast<double>(value.integer);
        value.integer = 0;
        value.bytes.clear();
      } else if (value.type != Type::Real || std::isnan(value.real)) {
        blankValue(value);
      }
      return;
    case FieldKind::Date:
      if (value.type != Type::Integer || value.integer < 1 || value.integer > kLastDay)
        blankValue(value);
      return;
    case FieldKind::Memo:
      if (value.type == Type::Text) value.type = Type::Blob;
      if (value.type != Type::Blob || value.bytes.empty()) blankValue(value);
      return;
  }
  blankValue(value);
}

SqlValue normalizedValue(FieldKind kind, SqlValue value) {
  normalize(kind, value);
  return value;
}

std::optional<Values> readRecord(Connection &db, const Catalog &catalog, int64_t id) {
  Values values;
  if (!readRecordInto(db, catalog, id, values)) return std::nullopt;
  return values;
}

namespace {
// readRecordInto in the connection's own snapshot.
bool selectRecordInto(Connection &db, const Catalog &catalog, int64_t id, Values &values) {
  Query query(db, "SELECT " + catalog.columnList() + " FROM te_records WHERE id = ?");
  query.bindInteger(1, id);
  if (!query.next()) return false;
  values.resize(static_cast<size_t>(catalog.fieldCount()));
  for (int no = 1; no <= catalog.fieldCount(); ++no) {
    SqlValue &value = values[static_cast<size_t>(no - 1)];
    query.readValue(no - 1, value);
    normalize(catalog.field(no).type.kind, value);
  }
  return true;
}
}  // namespace

bool readRecordInto(Connection &db, const Catalog &catalog, int64_t id, Values &values) {
  if (!db.recordChangedSince(id)) return selectRecordInto(db, catalog, id, values);
  // A held snapshot older than a change of the record: its values as the
  // newest snapshot has them.
  bool found = false;
  db.readInNewest(
      [&](Connection &newest) { found = selectRecordInto(newest, catalog, id, values); });
  return found;
}

bool recordExists(Connection &db, int64_t id) {
  Query query(db, "SELECT 1 FROM te_records WHERE id = ?");
  query.bindInteger(1, id);
  return query.next();
}

namespace {
// The INSERT of a record of `fields` fields on the connection's backend:
// its id bound first (`idBound`) or chosen inside the insert, unless a
// write batch knows it; a NULL one lets SQLite give one (files whose
// te_records gives ids). Made once per shape: a bulk load asks for the
// same text with every record.
const std::string &insertSql(Connection &db, int fields, bool idBound) {
  static std::map<std::tuple<int, bool, bool>, std::string> made;
  std::string &sql = made[{fields, idBound, db.raw() != nullptr}];
  if (!sql.empty()) return sql;
  Catalog shape;
  shape.fields.resize(static_cast<size_t>(fields));
  std::string marks;
  for (int no = 1; no <= fields; ++no) marks += ", ?";
  sql = "INSERT INTO te_records(id, seq, " + shape.columnList() + ") VALUES(" +
        (idBound ? std::string("?") : nextRecordId(db)) + ", ?" + marks + ")" + db.returning("id");
  return sql;
}
}  // namespace

int64_t insertRecord(Connection &db, const Catalog &catalog, const std::string &physicalKey,
                     const Values &values) {
  const std::optional<int64_t> known = batchNextRecordId(db);
  Query query(db, insertSql(db, catalog.fieldCount(), known.has_value()));
  const int first = known ? 2 : 1;
  if (known) query.bindInteger(1, *known);
  query.bindBlob(first, physicalKey);
  for (size_t i = 0; i < values.size(); ++i) query.bind(static_cast<int>(i) + first + 1, values[i]);
  int64_t id = query.insertedId();
  noteRecordId(db, id);
  noteKeyGiven(db, physicalKey);
  noteRecordAdded(db, id, physicalKey, values);
  return id;
}

std::optional<StoredRecord> storedRecord(Connection &db, const Catalog &catalog, int64_t id) {
  Query query(db, "SELECT seq, " + catalog.columnList() + " FROM te_records WHERE id = ?");
  query.bindInteger(1, id);
  if (!query.next()) return std::nullopt;
  StoredRecord record{query.blob(0), {}};
  for (int no = 1; no <= catalog.fieldCount(); ++no) record.values.push_back(query.value(no));
  return record;
}

bool keyChanges(const Catalog &catalog, const StoredRecord &record, const Values &values) {
  for (size_t at = 0; at < static_cast<size_t>(catalog.keyCount); ++at)
    if (at >= record.values.size() || at >= values.size() || record.values[at] != values[at])
      return true;
  return false;
}

std::vector<int> updateRecord(Connection &db, int64_t id, StoredRecord &record,
                              const Values &values, const std::vector<bool> &kept) {
  // Only the fields whose values change are written: SQLite rewrites the
  // index entries of every column an UPDATE sets, and only the orders over
  // a changed field can move the record.
  std::vector<size_t> changedAt;  // by field, from index 0
  std::vector<std::string> changed;
  std::string sets;
  for (size_t at = 0; at < record.values.size() && at < values.size(); ++at) {
    if ((at < kept.size() && kept[at]) || record.values[at] == values[at]) continue;
    record.values[at] = values[at];
    changedAt.push_back(at);
    changed.push_back(Catalog::column(static_cast<int>(at + 1)));
    sets += (sets.empty() ? "" : ", ") + changed.back() + " = ?";
  }
  std::vector<int> fields;
  if (changed.empty()) return fields;
  Query query(db, "UPDATE te_records SET " + sets + " WHERE id = ?");
  int mark = 0;
  for (size_t at : changedAt) query.bind(++mark, record.values[at]);
  query.bindInteger(mark + 1, id);
  query.runLater();
  noteRecordChanged(db, id, changed, record.seq, record.values);
  for (size_t at : changedAt) fields.push_back(static_cast<int>(at + 1));
  return fields;
}

void deleteRecord(Connection &db, int64_t id) {
  noteRecordRemoving(db, id);
  Query(db, "DELETE FROM te_records WHERE id = ?").bindInteger(1, id).runLater();
}

namespace {
// The lookup of a record by key for `shape`: one letter per key field, 'v'
// for a value ("= ?") and 'n' for a blank ("IS NULL"), so that every
// backend finds it through its indexes; then 'x' for "id <> ?". Made once
// per shape: every add of a bulk load asks for the same text.
const std::string &keyLookupSql(const std::string &shape) {
  static std::map<std::string, std::string> made;
  std::string &sql = made[shape];
  if (!sql.empty()) return sql;
  sql = "SELECT 1 FROM te_records WHERE TRUE";
  for (size_t at = 0; at < shape.size(); ++at)
    sql += shape[at] == 'x' ? " AND id <> ?"
                            : " AND " + Catalog::column(static_cast<int>(at + 1)) +
                                  (shape[at] == 'v' ? " = ?" : " IS NULL");
  sql += " LIMIT 1";
  return sql;
}
}  // namespace

bool keyTaken(Connection &db, const Catalog &catalog, const Values &values,
              std::optional<int64_t> except) {
  std::string shape;  // short: kept in the string itself
  for (int no = 1; no <= catalog.keyCount; ++no)
    shape += values[static_cast<size_t>(no - 1)].isNull() ? 'n' : 'v';
  if (except) shape += 'x';
  Query query(db, keyLookupSql(shape));
  int mark = 0;
  for (int no = 1; no <= catalog.keyCount; ++no) {
    const SqlValue &value = values[static_cast<size_t>(no - 1)];
    if (!value.isNull()) query.bind(++mark, value);
  }
  if (except) query.bindInteger(mark + 1, *except);
  return query.next();
}

bool duplicateKeys(Connection &db, int keyCount) {
  std::string columns;
  for (int no = 1; no <= keyCount; ++no) columns += (no > 1 ? ", " : "") + Catalog::column(no);
  Query query(db, "SELECT 1 FROM te_records GROUP BY " + columns + " HAVING count(*) > 1 LIMIT 1");
  return query.next();
}

}  // namespace te
