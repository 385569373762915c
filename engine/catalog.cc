// catalog.cc: reading, checking and storing a table's fields and indexes.
#include "catalog.h"

#include <algorithm>

#include "engine_error.h"
#include "lock_registry.h"
#include "sql_view.h"
#include "table_meta.h"

namespace te {

std::string Catalog::columnList() const {
  std::string list;
  for (int no = 1; no <= fieldCount(); ++no) list += (no > 1 ? ", " : "") + column(no);
  return list;
}

// Key fields are numbered 1 to keyCount, so one comparison covers them: with a key of two fields,
// 1 and 2 pass at once and 3 is looked up in the secondaries. Field numbers start at 1; a lower
// number would pass as a key field.
bool Catalog::ordersBy(int no) const {
  if (no <= keyCount) return true;
  for (const auto &[indexNo, index] : secondaries)
    if (std::find(index.fields.begin(), index.fields.end(), no) != index.fields.end()) return true;
  return false;
}

// Nothing here makes the key unique, so id comes last to give records with equal key fields a
// fixed order. A key of two fields gives f1, f2, id. Without a key, seq is enough alone, because
// te_seq keeps it unique.
std::vector<OrderColumn> Catalog::primaryOrder() const {
  if (!keyed()) return {OrderColumn{"seq"}};
  std::vector<OrderColumn> order;
  for (int no = 1; no <= keyCount; ++no) order.push_back(OrderColumn{column(no)});
  order.push_back(OrderColumn{"id"});
  return order;
}

// Ending with the primary order settles ties between equal index values: index {3} on a table with
// a one-field key gives f3, f1, id. Only Alpha fields get the case-insensitive flag; other kinds
// pass false whatever the index says.
std::vector<OrderColumn> Catalog::secondaryOrder(const IndexDef &index) const {
  std::vector<OrderColumn> order;
  for (int16_t no : index.fields)
    order.push_back(
        OrderColumn{column(no), !index.caseSensitive && field(no).type.kind == FieldKind::Alpha});
  for (OrderColumn &tail : primaryOrder()) order.push_back(std::move(tail));
  return order;
}

std::optional<std::vector<OrderColumn>> Catalog::openOrder(int indexNo) const {
  if (indexNo == 0) return primaryOrder();
  auto found = secondaries.find(static_cast<int16_t>(indexNo));
  // An index that is listed but not maintained gives nothing, since storeIndexes creates no SQLite
  // index for it.
  if (indexNo < 0 || found == secondaries.end() || !found->second.maintained) return std::nullopt;
  return secondaryOrder(found->second);
}

namespace {

[[noreturn]] void damaged() {
  fail(kTableCorrupted);
}

// "1,2,3" as field numbers; damaged when not of that form.
std::vector<int16_t> parseFieldList(const std::string &text) {
  std::vector<int16_t> fields;
  size_t start = 0;
  // The bound includes the end of the text, so that an empty text or a trailing comma yields an
  // empty piece. For "1," the second turn has start and end at 2 and is reported as damage.
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    // At most three digits keep the number at 999 or below, which fits int16_t. Whether such a
    // field exists is left to indexableFields.
    if (end == start || end - start > 3) damaged();
    int no = 0;
    for (size_t i = start; i < end; ++i) {
      if (text[i] < '0' || text[i] > '9') damaged();
      no = no * 10 + (text[i] - '0');
    }
    fields.push_back(static_cast<int16_t>(no));
    start = end + 1;
  }
  return fields;
}

std::string fieldListText(const std::vector<int16_t> &fields) {
  std::string text;
  for (size_t i = 0; i < fields.size(); ++i) text += (i ? "," : "") + std::to_string(fields[i]);
  return text;
}

std::vector<FieldDef> readFields(Connection &db) {
  std::vector<FieldDef> fields;
  Query query(db, "SELECT no, name, type FROM te_fields ORDER BY no");
  while (query.next()) {
    std::string name = query.text(1);
    std::optional<FieldType> type = parseFieldType(query.text(2));
    // A field's number is not stored in FieldDef, its position stands for it, so the rows must
    // count 1, 2, 3 without a gap. Rows 1 and 3 fail at the second, where 2 is expected.
    bool inOrder = query.integer(0) == static_cast<int64_t>(fields.size()) + 1;
    if (!inOrder || !type || name.empty() || name.size() > kMaxNameLength) damaged();
    fields.push_back(FieldDef{name, *type});
  }
  if (fields.empty() || fields.size() > 255) damaged();
  return fields;
}

// Needs catalog.fields to be filled already, as the numbers are checked against it. Repeated field
// numbers are accepted.
bool indexableFields(const Catalog &catalog, const std::vector<int16_t> &fields) {
  if (fields.empty() || fields.size() > 255) return false;
  for (int16_t no : fields)
    if (!catalog.validField(no) || catalog.field(no).type.kind == FieldKind::Memo) return false;
  return true;
}

void readIndexes(Connection &db, Catalog &catalog) {
  Query query(db, "SELECT no, name, fields, casesens, maintained FROM te_indexes ORDER BY no");
  while (query.next()) {
    int64_t no = query.integer(0);
    IndexDef index;
    index.no = static_cast<int16_t>(no);
    index.name = query.text(1);
    index.fields = parseFieldList(query.text(2));
    index.caseSensitive = query.integer(3) != 0;
    index.maintained = query.integer(4) != 0;
    // The range check uses the 64-bit number, so an index number cut short by the narrowing above
    // never enters the catalog.
    bool sound = no >= 0 && no <= 32767 && index.name.size() <= kMaxNameLength &&
                 indexableFields(catalog, index.fields);
    if (!sound) damaged();
    if (no == 0) {
      // The catalog keeps only the length of the key, so its fields must be exactly 1, 2, and so
      // on: "1,2" gives keyCount 2, while "2,1" is damage.
      for (size_t i = 0; i < index.fields.size(); ++i)
        if (index.fields[i] != static_cast<int16_t>(i + 1)) damaged();
      catalog.keyCount = static_cast<int>(index.fields.size());
    } else if (no <= catalog.fieldCount()) {
      // A number within the field count must index just that field: index 5 of a table with eight
      // fields has to hold "5" alone, and 9 is the first number free for a composite.
      if (index.fields != std::vector<int16_t>{index.no}) damaged();
      catalog.secondaries[index.no] = index;
    } else {
      catalog.secondaries[index.no] = index;
    }
  }
}

// Preparing a statement over every column the engine uses shows that the
// tables are there and have them.
void checkColumns(Connection &db, const Catalog &catalog) {
  Query(db, "SELECT id, seq, " + catalog.columnList() + " FROM te_records LIMIT 0").run();
  checkRegistryColumns(db);
  checkRecordOrderSchema(db);
}

bool meansDamaged(const SqlError &error) {
  // The low byte of an extended SQLite result code is its primary code: SQLITE_CORRUPT_VTAB, 267,
  // becomes 11, SQLITE_CORRUPT.
  switch (error.code() & 0xff) {
    // Preparing a statement on a missing table or column gives this code.
    case SQLITE_ERROR:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_FORMAT:
    case SQLITE_SCHEMA:
    case SQLITE_MISMATCH:
    case SQLITE_RANGE:
      return true;
    default:
      return false;
  }
}

}  // namespace

// The order matters: readIndexes checks its field numbers against the fields just read, and
// checkColumns builds its column list from them.
TableInfo readTableInfo(Connection &db) {
  try {
    TableInfo info;
    info.identity = readIdentity(db);
    info.catalog.fields = readFields(db);
    readIndexes(db, info.catalog);
    checkColumns(db, info.catalog);
    return info;
  } catch (const SqlError &error) {
    if (meansDamaged(error)) damaged();
    throw;
  }
}

void setNewTablePageSize(Connection &db) {
  db.execute(("PRAGMA page_size = " + std::to_string(kNewTablePageSize)).c_str());
}

void createTableSchema(Connection &db, const std::vector<FieldDef> &fields,
                       const std::string &identity) {
  const std::string integer = db.sqlType(SqlValue::Type::Integer);
  const std::string text = db.sqlType(SqlValue::Type::Text);
  createMeta(db, identity);
  db.execute(("CREATE TABLE te_fields(no " + db.integerKey(false) + ", name " + text +
              " NOT NULL, type " + text + " NOT NULL)")
                 .c_str());
  // Record ids come from te_meta's `last_id` (table_meta.h), which shares
  // the page every write changes anyway, rather than from AUTOINCREMENT's
  // table of its own.
  std::string records = "CREATE TABLE te_records(id " + db.integerKey(false) + ", seq " +
                        db.sqlType(SqlValue::Type::Blob) + " NOT NULL";
  // One loop writes the field rows and the column definitions, so field number and column name
  // cannot drift apart: the second field gets row 2 and column f2.
  for (size_t i = 0; i < fields.size(); ++i) {
    int no = static_cast<int>(i + 1);
    Query(db, "INSERT INTO te_fields(no, name, type) VALUES(?, ?, ?)")
        .bindInteger(1, no)
        .bindText(2, fields[i].name)
        .bindText(3, fieldTypeText(fields[i].type))
        .run();
    records += ", " + Catalog::column(no) + " " + db.sqlType(storedType(fields[i].type.kind));
  }
  db.execute((records + ")").c_str());
  db.execute("CREATE UNIQUE INDEX te_seq ON te_records(seq)");
  db.execute(("CREATE TABLE te_indexes(no " + db.integerKey(false) + ", name " + text +
              " NOT NULL, fields " + text + " NOT NULL, casesens " + integer +
              " NOT NULL, maintained " + integer + " NOT NULL)")
                 .c_str());
  createRegistrySchema(db);
  createRecordOrderSchema(db);
  refreshRecordsView(db, Catalog{fields, 0, {}});
}

namespace {

// Creating and dropping both go through this name, so storeIndexes finds what an earlier call
// created.
std::string sqlIndexName(int no) {
  return no == 0 ? "te_pk" : "te_ix_" + std::to_string(no);
}

void createSqlIndex(Connection &db, int no, const std::vector<OrderColumn> &order) {
  std::string sql = "CREATE INDEX " + sqlIndexName(no) + " ON te_records(";
  for (size_t i = 0; i < order.size(); ++i)
    sql += (i ? ", " : "") + order[i].expression(db) + db.nullsOrder(false);
  db.execute((sql + ")").c_str());
}

void insertIndexRow(Connection &db, const IndexDef &index) {
  Query(db, "INSERT INTO te_indexes(no, name, fields, casesens, maintained) VALUES(?, ?, ?, ?, ?)")
      .bindInteger(1, index.no)
      .bindText(2, index.name)
      .bindText(3, fieldListText(index.fields))
      .bindInteger(4, index.caseSensitive ? 1 : 0)
      .bindInteger(5, index.maintained ? 1 : 0)
      .run();
}

}  // namespace

void storeIndexes(Connection &db, const Catalog &before, const Catalog &after) {
  db.execute("DROP INDEX IF EXISTS te_pk");
  // Dropping the indexes of `before` removes those that are going away; dropping those of `after`
  // keeps CREATE INDEX from meeting a name already in use.
  for (const Catalog *catalog : {&before, &after})
    for (const auto &entry : catalog->secondaries)
      db.execute(("DROP INDEX IF EXISTS " + sqlIndexName(entry.first)).c_str());
  Query(db, "DELETE FROM te_indexes").run();
  if (after.keyed()) {
    // The defaults of IndexDef supply number 0, an empty name and maintained. Row 0 is what
    // readIndexes turns back into keyCount; a table without a key has no such row.
    IndexDef key;
    for (int no = 1; no <= after.keyCount; ++no) key.fields.push_back(static_cast<int16_t>(no));
    insertIndexRow(db, key);
    createSqlIndex(db, 0, after.primaryOrder());
  }
  for (const auto &[no, index] : after.secondaries) {
    insertIndexRow(db, index);
    // An index that is not maintained keeps its row, so its definition survives reopening the
    // table.
    if (index.maintained) createSqlIndex(db, no, after.secondaryOrder(index));
  }
  noteIndexesRebuilt(db);
  refreshRecordsView(db, after);
}

}  // namespace te
