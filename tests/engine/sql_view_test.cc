// sql_view_test.cc: the read-only view `records` and te_sql_query. The
// view shows each record as the engine's reads give it (same rows, same
// order, same values) for every field type, blanks, long memos and field
// names SQL would trip over; it follows key changes, copies and renames;
// nothing can be written through it; te_sql_query runs exactly one
// read-only statement; and an SQL read beside another process's writes
// neither loses nor holds up any of them, nor touches the engine's locks.
#include "sql_view.h"

#include <sqlite3.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <optional>

#include "dates.h"
#include "engine_test_support.h"
#include "record_io.h"
#include "single_fixture.h"
#include "test_server.h"

namespace sql_view_test {
namespace {

using te_test::EngineTest;
using te_test::Field;

// One value of a result, compared exactly.
struct Cell {
  int32_t type = TE_SQL_NULL;
  int64_t integer = 0;
  double real = 0;
  std::string bytes;
  bool operator==(const Cell &other) const = default;
};

std::ostream &operator<<(std::ostream &out, const Cell &cell) {
  switch (cell.type) {
    case TE_SQL_INTEGER:
      return out << cell.integer;
    case TE_SQL_REAL:
      return out << cell.real << "(real)";
    case TE_SQL_TEXT:
      return out << "'" << cell.bytes.substr(0, 60) << "' (" << cell.bytes.size() << " bytes)";
    case TE_SQL_BLOB:
      return out << "blob of " << cell.bytes.size();
    default:
      return out << "NULL";
  }
}

Cell nullCell() {
  return Cell{};
}
Cell integerCell(int64_t value) {
  return Cell{TE_SQL_INTEGER, value, 0, ""};
}
Cell realCell(double value) {
  return Cell{TE_SQL_REAL, 0, value, ""};
}
Cell textCell(std::string value) {
  return Cell{TE_SQL_TEXT, 0, 0, std::move(value)};
}

// A date as the view shows it: YYYY-MM-DD.
Cell dateCell(int year, int month, int day) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
  return textCell(text);
}
// A memo as the view shows it: its text without the NULs that end it.
Cell memoCell(std::string bytes) {
  while (!bytes.empty() && bytes.back() == '\0') bytes.pop_back();
  return textCell(std::move(bytes));
}

using Row = std::vector<Cell>;

struct QueryResult {
  int16_t code = -1;
  std::string message;
  std::vector<std::string> names;
  std::vector<Row> rows;
  // Called inside the query after the given number of rows.
  std::function<void(int64_t)> onRow;
};

int32_t collect(void *context, int64_t row, int32_t columns, const char *const *names,
                const TeSqlValue *values) {
  auto &result = *static_cast<QueryResult *>(context);
  if (row == 0) {
    for (int32_t i = 0; i < columns; ++i) result.names.emplace_back(names[i]);
    return 0;
  }
  Row cells;
  for (int32_t i = 0; i < columns; ++i) {
    const TeSqlValue &value = values[i];
    Cell cell{value.type, value.integer, value.real, ""};
    if (value.type == TE_SQL_TEXT || value.type == TE_SQL_BLOB)
      cell.bytes.assign(value.bytes, static_cast<size_t>(value.size));
    if (value.type == TE_SQL_TEXT) {
      EXPECT_EQ(value.bytes[value.size], '\0') << "a NUL after text";
    }
    cells.push_back(std::move(cell));
  }
  result.rows.push_back(std::move(cells));
  if (result.onRow) result.onRow(row);
  return 0;
}

QueryResult runSql(const std::string &table, const std::string &sql,
                   std::function<void(int64_t)> onRow = {}) {
  QueryResult result;
  result.onRow = std::move(onRow);
  char message[512] = "untouched";
  result.code = te_sql_query(table.c_str(), sql.c_str(), collect, &result, sizeof message, message);
  result.message = message;
  return result;
}

// The memo value of field `field` of the buffer, whole.
std::string readMemo(uint16_t buffer, int16_t field) {
  uint16_t blob = 0;
  EXPECT_EQ(te_blob_open_read(buffer, field, &blob), 0);
  int32_t size = 0;
  EXPECT_EQ(te_blob_size(blob, &size), 0);
  std::string bytes(static_cast<size_t>(size), '\0');
  for (int32_t done = 0; done < size;) {
    auto piece = static_cast<uint16_t>(std::min<int32_t>(60000, size - done));
    EXPECT_EQ(te_blob_read(blob, piece, done, bytes.data() + done), 0);
    done += piece;
  }
  EXPECT_EQ(te_blob_close(blob, 0), 0);
  return bytes;
}

void putMemo(uint16_t buffer, int16_t field, const std::string &bytes) {
  uint16_t blob = 0;
  ASSERT_EQ(te_blob_open_write(buffer, field, &blob, static_cast<int32_t>(bytes.size()), 0), 0);
  ASSERT_EQ(te_blob_write(blob, static_cast<uint16_t>(bytes.size()), 0, bytes.data()), 0);
  ASSERT_EQ(te_blob_close(blob, 1), 0);
}

// Field `field` of the buffer as the view must show it, from the engine's
// own reads.
Cell expectedCell(uint16_t buffer, int16_t field, char kind) {
  switch (kind) {
    case 'A': {
      char text[256] = {};
      EXPECT_EQ(te_get_alpha(buffer, field, sizeof text, text), 0);
      return text[0] ? textCell(text) : nullCell();
    }
    case 'S': {
      int16_t value = 0;
      EXPECT_EQ(te_get_short(buffer, field, &value), 0);
      return value == -32768 ? nullCell() : integerCell(value);
    }
    case 'N': {
      double value = 0;
      EXPECT_EQ(te_get_number(buffer, field, &value), 0);
      return std::isnan(value) ? nullCell() : realCell(value);
    }
    case 'D': {
      int32_t value = 0;
      EXPECT_EQ(te_get_date(buffer, field, &value), 0);
      if (value == 0) return nullCell();
      int16_t month = 0, day = 0, year = 0;
      EXPECT_EQ(te_date_decode(value, &month, &day, &year), 0);
      return dateCell(year, month, day);
    }
    default: {
      std::string bytes = readMemo(buffer, field);
      return bytes.empty() ? nullCell() : memoCell(bytes);
    }
  }
}

// The field kinds of a table, by their type letters.
using Kinds = std::string;

// Every record of table `name` in its primary order through the engine:
// the record number first, then the fields as the view shows them.
std::vector<Row> engineRows(const std::string &name, const Kinds &kinds) {
  uint16_t table = 0, buffer = 0;
  EXPECT_EQ(te_table_open(name.c_str(), &table, 0, 0), 0);
  EXPECT_EQ(te_buffer_open(table, &buffer), 0);
  std::vector<Row> rows;
  for (int16_t code = te_goto_first(table); code == 0; code = te_goto_next(table)) {
    EXPECT_EQ(te_record_get(table, buffer), 0);
    Row row{integerCell(static_cast<int64_t>(rows.size()) + 1)};
    for (size_t i = 0; i < kinds.size(); ++i)
      row.push_back(expectedCell(buffer, static_cast<int16_t>(i + 1), kinds[i]));
    rows.push_back(std::move(row));
  }
  EXPECT_EQ(te_table_close(table), 0);
  return rows;
}

// The view of table `name` reads exactly as the engine does.
void expectViewMatchesEngine(const std::string &name, const Kinds &kinds,
                             const std::vector<std::string> &columns) {
  QueryResult view = runSql(name, "SELECT * FROM records");
  ASSERT_EQ(view.code, 0) << view.message;
  EXPECT_EQ(view.message, "");
  EXPECT_EQ(view.names, columns);
  std::vector<Row> expected = engineRows(name, kinds);
  ASSERT_EQ(view.rows.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(view.rows[i], expected[i]) << "row " << i;
}

// Field names SQL would trip over: quotes, blanks, keywords, a statement.
const std::vector<Field> kOddFields = {
    {"Name", "A30"},
    {"select", "S"},
    {"Height \"cm\"", "N"},
    {"from where", "D"},
    {"x'; DROP TABLE te_", "M20"},
    {"Group By", "A3"},
};
const Kinds kOddKinds = "ASNDMA";
const std::vector<std::string> kOddColumns = {
    "recno", "Name", "select", "Height \"cm\"", "from where", "x'; DROP TABLE te_", "Group By"};

// Record i of the generated tables: every kind with blanks now and then,
// and memos of many shapes (one of 30,000 characters, texts with and
// without the NUL after them, NULs inside, nothing but NULs).
void fillRecord(uint16_t buffer, int i) {
  ASSERT_EQ(te_buffer_empty(buffer), 0);
  char name[32];
  std::snprintf(name, sizeof name, "%s%05d", i % 3 ? "k" : "K", (i * 7919) % 10007);
  if (i != 0) {
    ASSERT_EQ(te_put_alpha(buffer, 1, i == 4 ? "Grüße, \"you\"" : name), 0);
  }
  if (i % 11) {
    ASSERT_EQ(te_put_short(buffer, 2, static_cast<int16_t>((i * 37) % 65535 - 32767)), 0);
  }
  if (i % 13) {
    ASSERT_EQ(te_put_number(buffer, 3, i % 5 ? i * 0.37 - 1000.25 : i), 0);
  }
  if (i % 17) {
    ASSERT_EQ(te_put_date(buffer, 4, static_cast<int32_t>(1 + int64_t{i} * 365249 % te::kLastDay)),
              0);
  }
  std::string memo = "memo " + std::to_string(i);
  if (i == 5) memo = std::string(30000, 'm') + "end";
  if (i % 23 == 0) memo += std::string("\0inside\0\0", 9);
  if (i % 29 != 0) memo += '\0';
  if (i == 7) memo = std::string(100, '\0');
  if (i % 19 != 0) putMemo(buffer, 5, memo);
  if (i % 4 == 1) {
    ASSERT_EQ(te_put_alpha(buffer, 6, i % 8 == 1 ? "SQL" : "x"), 0);
  }
}

// A stored value as SQLite gives it.
te::SqlValue storedValue(sqlite3_stmt *statement, int column) {
  auto bytes = [&] {
    const void *data = sqlite3_column_blob(statement, column);
    return std::string(static_cast<const char *>(data ? data : ""),
                       static_cast<size_t>(sqlite3_column_bytes(statement, column)));
  };
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
      return te::SqlValue::ofInteger(sqlite3_column_int64(statement, column));
    case SQLITE_FLOAT:
      return te::SqlValue::ofReal(sqlite3_column_double(statement, column));
    case SQLITE_TEXT:
      return te::SqlValue::ofText(bytes());
    case SQLITE_BLOB:
      return te::SqlValue::ofBlob(bytes());
    default:
      return te::SqlValue();
  }
}

// A stored value of a field of `kind` as the view must show it: the
// engine's reading of it (normalizedValue), dates from the engine's
// calendar, memos without their trailing NULs.
Cell viewCellFor(te::FieldKind kind, const te::SqlValue &stored) {
  te::SqlValue value = te::normalizedValue(kind, stored);
  if (value.isNull()) return nullCell();
  if (kind == te::FieldKind::Date) {
    std::optional<te::CalendarDate> date = te::calendarDate(static_cast<int32_t>(value.integer));
    return date ? dateCell(date->year, date->month, date->day) : textCell("<no date>");
  }
  if (value.type == te::SqlValue::Type::Integer) return integerCell(value.integer);
  if (value.type == te::SqlValue::Type::Real) return realCell(value.real);
  return kind == te::FieldKind::Memo ? memoCell(value.bytes) : textCell(value.bytes);
}

class SqlViewTest : public EngineTest {
 protected:
  // Creates table `name` with the odd fields and `count` generated
  // records, keyed on Name when `keyed`.
  void makeOddTable(const std::string &name, int count, bool keyed) {
    ASSERT_EQ(createTable(name, kOddFields), 0);
    if (keyed) {
      ASSERT_EQ(addKey(name, 1), 0);
    }
    uint16_t table = openTable(name);
    uint16_t buffer = openBuffer(table);
    for (int i = 0; i < count; ++i) {
      fillRecord(buffer, i);
      ASSERT_EQ(te_record_add(table, buffer), 0) << "record " << i;
    }
    ASSERT_EQ(te_table_close(table), 0);
  }

  // A plain SQLite connection to the table's file, as any SQL client has.
  sqlite3 *openRaw(const std::string &name) {
    sqlite3 *db = nullptr;
    EXPECT_EQ(sqlite3_open_v2((path(name) + ".db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr),
              SQLITE_OK);
    sqlite3_busy_timeout(db, 10000);
    return db;
  }
  // The first column of the first row of `sql` on `db` as text ("" when
  // none).
  static std::string firstText(sqlite3 *db, const std::string &sql) {
    sqlite3_stmt *statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    std::string text;
    if (sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0))
      text = reinterpret_cast<const char *>(sqlite3_column_text(statement, 0));
    sqlite3_finalize(statement);
    return text;
  }
  // Everything te_records holds, as one text.
  static std::string storedRecords(sqlite3 *db) {
    return firstText(db,
                     "SELECT group_concat(quote(id) || quote(seq) || quote(f1) || quote(f2), ';')"
                     " FROM te_records");
  }
};
using single_sql_view = SqlViewTest;

TEST_F(single_sql_view, TenThousandRecordsReadAsTheEngineReadsThem) {
  makeOddTable("odd", 10000, true);
  expectViewMatchesEngine(path("odd"), kOddKinds, kOddColumns);
  // The long memo, and a field chosen by its quoted name.
  QueryResult memo =
      runSql(path("odd"),
             "SELECT length(\"x'; DROP TABLE te_\"), \"Height \"\"cm\"\"\" FROM records "
             "WHERE \"select\" = " +
                 std::to_string((5 * 37) % 65535 - 32767));
  ASSERT_EQ(memo.code, 0) << memo.message;
  ASSERT_EQ(memo.rows.size(), 1u);
  EXPECT_EQ(memo.rows[0], (Row{integerCell(30003), realCell(5)}));
}

TEST_F(single_sql_view, UnkeyedTableReadsInPhysicalOrder) {
  makeOddTable("plain", 30, false);
  uint16_t table = openTable("plain");
  uint16_t buffer = openBuffer(table);
  for (int32_t before : {1, 10, 31}) {  // inserts before records 1, 10 and 31
    ASSERT_EQ(te_goto_number(table, before), 0);
    fillRecord(buffer, 100 + before);
    ASSERT_EQ(te_record_insert(table, buffer), 0);
  }
  ASSERT_EQ(te_table_close(table), 0);
  expectViewMatchesEngine(path("plain"), kOddKinds, kOddColumns);
}

TEST_F(single_sql_view, FollowsKeyChangesCopiesAndRenames) {
  makeOddTable("t", 60, false);
  struct Step {
    const char *what;
    std::function<int16_t()> run;
    std::string table;
  };
  const int16_t twoFields[] = {1, 2};
  const std::vector<Step> plan = {
      {"key on Name", [&] { return addKey("t", 1); }, "t"},
      {"secondary on select", [&] { return addSecondary("t", 2); }, "t"},
      {"key on Name, select",
       [&] { return te_index_add(path("t").c_str(), 2, twoFields, TE_INDEX_PRIMARY); }, "t"},
      {"copy", [&] { return te_table_copy(path("t").c_str(), path("copy").c_str()); }, "copy"},
      {"key dropped", [&] { return te_index_drop(path("t").c_str(), 0); }, "t"},
      {"rename", [&] { return te_table_rename(path("copy").c_str(), path("moved").c_str()); },
       "moved"},
      {"copy of unkeyed", [&] { return te_table_copy(path("t").c_str(), path("moved").c_str()); },
       "moved"},
  };
  for (const Step &step : plan) {
    SCOPED_TRACE(step.what);
    ASSERT_EQ(step.run(), 0);
    expectViewMatchesEngine(path(step.table), kOddKinds, kOddColumns);
  }
  EXPECT_EQ(runSql(path("copy"), "SELECT 1").code, 120) << "renamed away";
}

TEST_F(single_sql_view, FieldsNamedLikeStoredColumnsLeaveTheOrderAlone) {
  // Fields called as the engine's own columns, holding values that sort
  // otherwise: the rows still come in key order and in physical order.
  const std::vector<Field> fields = {{"f2", "A10"}, {"id", "S"}, {"seq", "N"}, {"f1", "D"}};
  for (bool keyed : {false, true}) {
    SCOPED_TRACE(keyed ? "keyed" : "physical order");
    const std::string name = keyed ? "keyed" : "plain";
    ASSERT_EQ(createTable(name, fields), 0);
    if (keyed) {
      ASSERT_EQ(addKey(name, 1), 0);
    }
    uint16_t table = openTable(name);
    uint16_t buffer = openBuffer(table);
    for (int i = 0; i < 12; ++i) {
      ASSERT_EQ(te_buffer_empty(buffer), 0);
      ASSERT_EQ(te_put_alpha(buffer, 1, std::string(1, char('a' + (i * 5) % 12)).c_str()), 0);
      ASSERT_EQ(te_put_short(buffer, 2, static_cast<int16_t>(100 - i)), 0);
      ASSERT_EQ(te_put_number(buffer, 3, (i * 7) % 12), 0);
      ASSERT_EQ(te_put_date(buffer, 4, 1000 - (i * 3) % 12), 0);
      if (!keyed && i > 0) {
        ASSERT_EQ(te_goto_number(table, 1 + (i * 5) % i), 0);
      }
      ASSERT_EQ(keyed ? te_record_add(table, buffer) : te_record_insert(table, buffer), 0);
    }
    ASSERT_EQ(te_table_close(table), 0);
    expectViewMatchesEngine(path(name), "ASND", {"recno", "f2", "id", "seq", "f1"});
  }
}

TEST_F(single_sql_view, RecordNumberColumnGivesWayToAFieldOfThatName) {
  struct Case {
    std::vector<Field> fields;
    std::vector<std::string> columns;
  };
  const Case cases[] = {
      {{{"Name", "A5"}}, {"recno", "Name"}},
      {{{"RecNo", "A5"}}, {"recno_", "RecNo"}},
      {{{"recno", "A5"}, {"RECNO_", "S"}}, {"recno__", "recno", "RECNO_"}},
      {{{"recno_", "A5"}}, {"recno", "recno_"}},
  };
  int tableNo = 0;
  for (const Case &c : cases) {
    const std::string name = "t" + std::to_string(++tableNo);
    ASSERT_EQ(createTable(name, c.fields), 0);
    uint16_t table = openTable(name);
    uint16_t buffer = openBuffer(table);
    ASSERT_EQ(te_put_alpha(buffer, 1, "v"), 0);
    ASSERT_EQ(te_record_add(table, buffer), 0);
    ASSERT_EQ(te_table_close(table), 0);
    QueryResult all = runSql(path(name), "SELECT * FROM records");
    ASSERT_EQ(all.code, 0) << all.message;
    EXPECT_EQ(all.names, c.columns);
    ASSERT_EQ(all.rows.size(), 1u);
    EXPECT_EQ(all.rows[0][0], integerCell(1));
    EXPECT_EQ(all.rows[0][1], textCell("v"));
  }
}

TEST_F(single_sql_view, WidestTableReadsAsTheEngineReadsIt) {
  // 255 fields of every kind in turn: the view's SQL stays within
  // SQLite's limits.
  std::vector<Field> fields;
  std::vector<std::string> columns{"recno"};
  Kinds kinds;
  const char *const types[] = {"A10", "S", "N", "D", "M5"};
  for (int i = 0; i < 255; ++i) {
    fields.push_back(
        {"f" + std::to_string(i + 1) + " \"" + std::to_string(i) + "\"", types[i % 5]});
    columns.push_back(fields.back().name);
    kinds += types[i % 5][0];
  }
  ASSERT_EQ(createTable("wide", fields), 0);
  uint16_t table = openTable("wide");
  uint16_t buffer = openBuffer(table);
  for (int16_t no = 1; no <= 255; no += 5) {
    ASSERT_EQ(te_put_alpha(buffer, no, "a"), 0);
    ASSERT_EQ(te_put_short(buffer, static_cast<int16_t>(no + 1), no), 0);
    ASSERT_EQ(te_put_number(buffer, static_cast<int16_t>(no + 2), no / 4.0), 0);
    ASSERT_EQ(te_put_date(buffer, static_cast<int16_t>(no + 3), no * 1000), 0);
    putMemo(buffer, static_cast<int16_t>(no + 4), "memo" + std::string(1, '\0'));
  }
  ASSERT_EQ(te_record_add(table, buffer), 0);
  ASSERT_EQ(te_record_add(table, buffer), 0);
  ASSERT_EQ(te_table_close(table), 0);
  expectViewMatchesEngine(path("wide"), kinds, columns);
}

TEST_F(single_sql_view, TextsOfAnyBytesReadAsStored) {
  // UTF-8, bytes that are no UTF-8, control bytes, and the bytes of a
  // private-use character, in alpha fields, memos (NUL bytes inside) and
  // field names: the view gives the bytes the engine reads.
  const std::vector<Field> fields = {{"Gr\xc3\xb6\xc3\x9f"
                                      "e",
                                      "A20"},
                                     {"\xff odd", "A20"},
                                     {"Note", "M10"}};
  const std::vector<std::string> texts = {
      "gr\xc3\xbc\xc3\x9f"
      "e",
      "\xff\xfe",
      "a\x01\x7f",
      "\xf4\x8f\xbc\x80",
      "\xc3",
      "plain"};
  const std::vector<std::string> memos = {std::string("\xc3\xa9t\xc3\xa9\0", 6),
                                          std::string("\xff\0\xc3\xa9\0\0", 6),
                                          "\xf4\x8f\xbf\xbf",
                                          std::string("\0\x01", 2),
                                          "x",
                                          ""};
  ASSERT_EQ(createTable("bytes", fields), 0);
  ASSERT_EQ(addKey("bytes", 1), 0);
  uint16_t table = openTable("bytes");
  uint16_t buffer = openBuffer(table);
  for (size_t i = 0; i < texts.size(); ++i) {
    ASSERT_EQ(te_buffer_empty(buffer), 0);
    ASSERT_EQ(te_put_alpha(buffer, 1, texts[i].c_str()), 0);
    ASSERT_EQ(te_put_alpha(buffer, 2, texts[(i + 1) % texts.size()].c_str()), 0);
    if (!memos[i].empty()) putMemo(buffer, 3, memos[i]);
    ASSERT_EQ(te_record_add(table, buffer), 0) << i;
  }
  ASSERT_EQ(te_table_close(table), 0);
  expectViewMatchesEngine(path("bytes"), "AAM", {"recno", fields[0].name, fields[1].name, "Note"});
  // A statement's own texts compare with the stored bytes.
  QueryResult found = runSql(path("bytes"), "SELECT \"" + fields[0].name + "\", \"" +
                                                fields[1].name + "\" FROM records WHERE \"" +
                                                fields[0].name + "\" = '" + texts[0] + "'");
  ASSERT_EQ(found.code, 0) << found.message;
  EXPECT_EQ(found.rows, (std::vector<Row>{{textCell(texts[0]), textCell(texts[1])}}));
}

TEST_F(single_sql_view, StoredValuesReadAsTheEngineNormalizesThem) {
  SKIP_ON_SERVER("values written into NAME.db by SQLite itself");
  // Values no engine write stores, put in place by hand: the view reads
  // each as the engine's reads do, and every day number as its date.
  ASSERT_EQ(createTable("raw", {{"A", "A5"}, {"S", "S"}, {"N", "N"}, {"D", "D"}, {"M", "M5"}}), 0);
  sqlite3 *db = openRaw("raw");
  const std::vector<std::vector<te::SqlValue>> stored = {
      {te::SqlValue::ofText(""), te::SqlValue::ofInteger(-32768), te::SqlValue::ofInteger(3),
       te::SqlValue::ofInteger(0), te::SqlValue::ofBlob("")},
      {te::SqlValue::ofInteger(7), te::SqlValue::ofInteger(32768), te::SqlValue::ofText("x"),
       te::SqlValue::ofInteger(te::kLastDay + 1), te::SqlValue::ofText("text\0")},
      {te::SqlValue::ofBlob("b"), te::SqlValue::ofText("12"), te::SqlValue::ofReal(-0.5),
       te::SqlValue::ofReal(5), te::SqlValue::ofInteger(4)},
      {te::SqlValue::ofText("ok"), te::SqlValue::ofInteger(-32767), te::SqlValue::ofBlob("1"),
       te::SqlValue::ofInteger(-1), te::SqlValue::ofBlob(std::string("a\0\0", 3))},
  };
  const te::FieldKind kinds[] = {te::FieldKind::Alpha, te::FieldKind::Short, te::FieldKind::Number,
                                 te::FieldKind::Date, te::FieldKind::Memo};
  sqlite3_stmt *insert = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(
                db, "INSERT INTO te_records(seq, f1, f2, f3, f4, f5) VALUES(?, ?, ?, ?, ?, ?)", -1,
                &insert, nullptr),
            SQLITE_OK);
  auto bindValue = [&](int index, const te::SqlValue &value) {
    switch (value.type) {
      case te::SqlValue::Type::Integer:
        return sqlite3_bind_int64(insert, index, value.integer);
      case te::SqlValue::Type::Real:
        return sqlite3_bind_double(insert, index, value.real);
      case te::SqlValue::Type::Text:
        return sqlite3_bind_text(insert, index, value.bytes.data(), int(value.bytes.size()),
                                 SQLITE_TRANSIENT);
      case te::SqlValue::Type::Blob:
        return sqlite3_bind_blob(insert, index, value.bytes.data(), int(value.bytes.size()),
                                 SQLITE_TRANSIENT);
      default:
        return sqlite3_bind_null(insert, index);
    }
  };
  int64_t seq = 0;
  auto insertRow = [&](const std::vector<te::SqlValue> &values) {
    ASSERT_EQ(sqlite3_bind_int64(insert, 1, ++seq), SQLITE_OK);
    for (size_t i = 0; i < values.size(); ++i)
      ASSERT_EQ(bindValue(int(i + 2), values[i]), SQLITE_OK);
    for (size_t i = values.size(); i < 5; ++i) ASSERT_EQ(sqlite3_bind_null(insert, int(i + 2)), 0);
    ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE) << sqlite3_errmsg(db);
    sqlite3_reset(insert);
  };
  ASSERT_EQ(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
  for (const auto &values : stored) insertRow(values);
  // Every day of the first years, of the calendar reform and of the last
  // years, and every 97th day between.
  std::vector<int32_t> days;
  for (int32_t d = 1; d <= te::kLastDay;
       d += (d < 1500 || d > te::kLastDay - 1500 || (d > 577000 && d < 578500)) ? 1 : 97)
    days.push_back(d);
  days.push_back(te::kLastDay);
  for (int32_t d : days)
    insertRow({te::SqlValue(), te::SqlValue(), te::SqlValue(), te::SqlValue::ofInteger(d)});
  ASSERT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_finalize(insert);
  sqlite3_close(db);

  // What SQLite stored (after the columns' type affinities), as the view
  // must show it.
  db = openRaw("raw");
  sqlite3_stmt *read = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT f1, f2, f3, f4, f5 FROM te_records ORDER BY seq", -1,
                               &read, nullptr),
            SQLITE_OK);
  std::vector<Row> expected;
  while (sqlite3_step(read) == SQLITE_ROW) {
    Row row;
    for (int f = 0; f < 5; ++f) row.push_back(viewCellFor(kinds[f], storedValue(read, f)));
    expected.push_back(std::move(row));
  }
  sqlite3_finalize(read);
  sqlite3_close(db);
  ASSERT_EQ(expected.size(), stored.size() + days.size());
  for (size_t i = 0; i < days.size(); ++i)
    ASSERT_EQ(expected[stored.size() + i][3].type, TE_SQL_TEXT) << "day " << days[i];

  QueryResult view = runSql(path("raw"), "SELECT A, S, N, D, M FROM records");
  ASSERT_EQ(view.code, 0) << view.message;
  ASSERT_EQ(view.rows.size(), expected.size());
  for (size_t r = 0; r < expected.size(); ++r) ASSERT_EQ(view.rows[r], expected[r]) << "row " << r;
}

TEST_F(single_sql_view, WritingThroughTheViewFailsAndChangesNothing) {
  SKIP_ON_SERVER("writes through SQLite's own connection to NAME.db");
  makeOddTable("t", 20, true);
  sqlite3 *db = openRaw("t");
  const std::string before = storedRecords(db);
  for (const char *write : {
           "INSERT INTO records(Name) VALUES('new')",
           "UPDATE records SET \"select\" = 1",
           "DELETE FROM records",
           "INSERT INTO records SELECT * FROM records",
       }) {
    SCOPED_TRACE(write);
    EXPECT_NE(sqlite3_exec(db, write, nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_NE(std::string(sqlite3_errmsg(db)).find("view"), std::string::npos)
        << sqlite3_errmsg(db);
  }
  EXPECT_EQ(storedRecords(db), before);
  EXPECT_EQ(firstText(db, "SELECT count(*) FROM sqlite_master WHERE type = 'trigger'"), "0");
  sqlite3_close(db);
  expectViewMatchesEngine(path("t"), kOddKinds, kOddColumns);
}

TEST_F(single_sql_view, OpeningForWritingMendsAMissingOrAlteredView) {
  SKIP_ON_SERVER("the view altered in NAME.db by SQLite itself");
  makeOddTable("t", 5, true);
  const std::vector<std::string> alterations = {
      "DROP VIEW records",
      "DROP VIEW records; CREATE VIEW records AS SELECT 1 AS recno",
      "CREATE TRIGGER sneak INSTEAD OF DELETE ON records BEGIN DELETE FROM te_records; END",
  };
  for (const std::string &alteration : alterations) {
    SCOPED_TRACE(alteration);
    sqlite3 *db = openRaw("t");
    ASSERT_EQ(sqlite3_exec(db, alteration.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
    uint16_t table = openTable("t");
    ASSERT_EQ(te_table_close(table), 0);
    db = openRaw("t");
    EXPECT_EQ(firstText(db, "SELECT count(*) FROM sqlite_master WHERE type = 'trigger'"), "0");
    sqlite3_close(db);
    expectViewMatchesEngine(path("t"), kOddKinds, kOddColumns);
  }
}

TEST_F(single_sql_view, QueryRunsExactlyOneReadOnlyStatement) {
  SKIP_ON_SERVER("SQLite's statements and messages on NAME.db");
  makeOddTable("t", 3, true);
  sqlite3 *db = openRaw("t");
  const std::string before = storedRecords(db);
  sqlite3_close(db);
  struct Case {
    const char *sql;
    int16_t code;
    const char *says;  // part of the message
  };
  const Case cases[] = {
      {"SELECT count(*) FROM records", 0, ""},
      {"  SELECT 1; -- done\n /* really */ ; ", 0, ""},
      {"WITH r(n) AS (VALUES(1) UNION ALL SELECT n + 1 FROM r WHERE n < 3) SELECT n FROM r", 0, ""},
      {"INSERT INTO te_records(seq) VALUES(x'01')", 33, "refused"},
      {"UPDATE te_records SET f2 = 1", 33, "refused"},
      {"DELETE FROM te_records", 33, "refused"},
      {"DROP VIEW records", 33, "refused"},
      {"CREATE TABLE x(a)", 33, "refused"},
      {"SELECT 1; SELECT 2", 33, "more than one statement"},
      {"SELECT 1; DELETE FROM te_records", 33, "more than one statement"},
      {"ATTACH 'other.db' AS other", 33, "refused"},
      {"SELECT * FROM records; ATTACH 'other.db' AS other", 33, "more than one statement"},
      {"PRAGMA user_version = 7", 33, "refused"},
      {"PRAGMA journal_mode = DELETE", 33, "refused"},
      {"BEGIN", 33, "refused"},
      {"VACUUM INTO 'other.db'", 33, "refused"},
      {"", 33, "no statement"},
      {"-- nothing but a comment", 33, "no statement"},
      {"SELECT nosuch FROM records", 33, "no such column: nosuch"},
      {"SELECT \"Name\" FROM records WHERE Name = \"k00001\"", 33, "no such column: k00001"},
      {"SELEC 1", 33, "syntax error"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sql);
    QueryResult result = runSql(path("t"), c.sql);
    EXPECT_EQ(result.code, c.code);
    EXPECT_NE(result.message.find(c.says), std::string::npos) << result.message;
    if (c.code) {
      EXPECT_TRUE(result.names.empty()) << "no callback for a refused query";
    }
  }
  db = openRaw("t");
  EXPECT_EQ(storedRecords(db), before);
  EXPECT_EQ(firstText(db, "PRAGMA user_version"), "0");
  EXPECT_EQ(firstText(db, "PRAGMA journal_mode"), "wal");
  sqlite3_close(db);
  EXPECT_FALSE(fileExists("other.db"));
}

TEST_F(single_sql_view, QueryArgumentsAreChecked) {
  makeOddTable("t", 1, false);
  const std::string table = path("t");
  QueryResult sink;
  char message[8];
  EXPECT_EQ(te_sql_query(nullptr, "SELECT 1", collect, &sink, 0, nullptr), 33);
  EXPECT_EQ(te_sql_query(table.c_str(), nullptr, collect, &sink, 0, nullptr), 33);
  EXPECT_EQ(te_sql_query(table.c_str(), "SELECT 1", nullptr, &sink, 0, nullptr), 33);
  EXPECT_EQ(te_sql_query(table.c_str(), "SELECT 1", collect, &sink, 8, nullptr), 33);
  EXPECT_EQ(te_sql_query(table.c_str(), "SELECT 1", collect, &sink, -1, message), 33);
  EXPECT_EQ(te_sql_query("", "SELECT 1", collect, &sink, 0, nullptr), 99);
  EXPECT_EQ(te_sql_query(path("none").c_str(), "SELECT 1", collect, &sink, 0, nullptr), 120);
  EXPECT_TRUE(sink.names.empty());
  std::string huge = "SELECT 1" + std::string(1000000, ' ');
  EXPECT_EQ(te_sql_query(table.c_str(), huge.c_str(), collect, &sink, 0, nullptr), 33);
  // The message is cut to fit its buffer.
  EXPECT_EQ(te_sql_query(table.c_str(), "SELEC", collect, &sink, sizeof message, message), 33);
  EXPECT_EQ(std::strlen(message), sizeof message - 1);
  // A callback may end the query early.
  int calls = 0;
  auto stopAtFirstRow = [](void *context, int64_t row, int32_t, const char *const *,
                           const TeSqlValue *) -> int32_t {
    ++*static_cast<int *>(context);
    return row == 1 ? 1 : 0;
  };
  EXPECT_EQ(te_sql_query(table.c_str(), "VALUES(1), (2), (3)", stopAtFirstRow, &calls, 0, nullptr),
            0);
  EXPECT_EQ(calls, 2);
  ASSERT_EQ(te_session_end(), 0);
  EXPECT_EQ(te_sql_query(table.c_str(), "SELECT 1", collect, &sink, 0, nullptr), 78);
  ASSERT_EQ(te_session_start("TESTER", TE_SHARE_SHARED), 0);
}

TEST_F(single_sql_view, ReadsATableNoSessionHasOpen) {
  // After the last close the write-ahead log is gone; a read-only reader
  // still reads, and leaves the table as the engine wants it.
  makeOddTable("t", 12, true);
  ASSERT_FALSE(fileExists("t.db-wal"));
  QueryResult count = runSql(path("t"), "SELECT count(*) FROM records");
  ASSERT_EQ(count.code, 0) << count.message;
  EXPECT_EQ(count.rows, (std::vector<Row>{{integerCell(12)}}));
  expectViewMatchesEngine(path("t"), kOddKinds, kOddColumns);
}

// ---- Beside other processes -----------------------------------------

// A test table shared with writer and lock-holding processes; this
// process starts its own session only after they are forked.
class SqlBesideWriters : public engine_test::EngineProcessTest {
 protected:
  void SetUp() override {
    createTable({1, 2, 3, 4, 5});
    ASSERT_EQ(writer_.call(engine_test::ops::openTable).code, 0);
    ASSERT_EQ(te_session_start("READER", TE_SHARE_SHARED), 0);
  }
  void TearDown() override { te_session_end(); }
  // Key, Twice and Label of every row of the view, in order.
  std::vector<Row> viewRows() {
    QueryResult result =
        runSql(table(), "SELECT recno, \"Key\", \"Twice\", \"Label\" FROM records");
    EXPECT_EQ(result.code, 0) << result.message;
    return result.rows;
  }
  engine_test::Peer writer_{"writer", table()};
};
using multi_sql_view = SqlBesideWriters;

// Adds records arg .. arg + 99 one write at a time; the reply's value is
// the slowest write in milliseconds.
engine_test::Reply addHundred(engine_test::PeerState &s, int32_t first) {
  engine_test::Reply reply{0};
  for (int32_t key = first; key < first + 100; ++key) {
    auto start = std::chrono::steady_clock::now();
    engine_test::Reply added = engine_test::ops::addRecord(s, key);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    reply.value = std::max(reply.value, static_cast<int32_t>(took.count()));
    if (added.code != 0)
      return engine_test::failed("adding key " + std::to_string(key), added.code);
  }
  return reply;
}

TEST_F(multi_sql_view, LongReadBesideAWriterLosesAndHoldsUpNoWrite) {
  // While one statement reads the view row by row, the writer adds
  // records: every write succeeds without waiting out SQLite's busy
  // timeout, the statement keeps the snapshot it started with, and the
  // next statement sees every write.
  std::vector<int32_t> slowest;
  QueryResult during = runSql(table(), "SELECT \"Key\" FROM records", [&](int64_t row) {
    engine_test::Reply added = writer_.call(addHundred, int32_t(100 * (row + 1)));
    EXPECT_EQ(added.code, 0) << added.text;
    slowest.push_back(added.value);
  });
  ASSERT_EQ(during.code, 0) << during.message;
  EXPECT_EQ(during.rows,
            (std::vector<Row>{
                {realCell(1)}, {realCell(2)}, {realCell(3)}, {realCell(4)}, {realCell(5)}}));
  ASSERT_EQ(slowest.size(), 5u);
  for (int32_t ms : slowest) EXPECT_LT(ms, 10000) << "a write waited out SQLite's busy timeout";
  std::vector<Row> after = viewRows();
  ASSERT_EQ(after.size(), 505u);
  for (size_t i = 0; i < after.size(); ++i) {
    double key = i < 5 ? double(i + 1) : double(200 + (i - 5));
    ASSERT_EQ(after[i], (Row{integerCell(int64_t(i) + 1), realCell(key), realCell(2 * key),
                             textCell(engine_test::labelFor(int32_t(key), 0))}))
        << "row " << i;
  }
}

TEST_F(multi_sql_view, NeitherTakesNorBreaksALock) {
  // The writer holds a full table lock and a record lock: the engine's
  // reads here are refused, the SQL read is not, and both locks hold on.
  ASSERT_EQ(writer_.call(engine_test::ops::gotoNumber, 2).code, 0);
  ASSERT_EQ(writer_.call(engine_test::ops::lockRecord).code, 0);
  ASSERT_EQ(writer_.call(engine_test::ops::tableLock, TE_LOCK_FULL).code, 0);
  uint16_t handle = 0;
  ASSERT_EQ(te_table_open(table().c_str(), &handle, 0, 0), 0);
  int32_t count = 0;
  EXPECT_EQ(te_record_count(handle, &count), 119);
  ASSERT_EQ(te_table_close(handle), 0);
  QueryResult registry = runSql(table(), "SELECT client FROM te_sessions");
  ASSERT_EQ(registry.code, 0) << registry.message;
  EXPECT_EQ(registry.rows, (std::vector<Row>{{textCell("writer")}}));
  EXPECT_EQ(viewRows().size(), 5u);
  TeLockReport *locks = nullptr;
  ASSERT_EQ(te_examine_locks(table().c_str(), &locks), 0);
  ASSERT_EQ(locks->tableLockCount, 1);
  EXPECT_EQ(locks->tableLocks[0].type, TE_LOCK_FULL);
  EXPECT_EQ(locks->tableLocks[0].count, 1);
  EXPECT_EQ(locks->tableLocks[0].holder.alive, 1);
  EXPECT_EQ(locks->recordLockCount, 1);
  te_examine_free(locks);
  EXPECT_EQ(writer_.call(engine_test::ops::tableUnlock, TE_LOCK_FULL).code, 0);
  EXPECT_EQ(writer_.call(engine_test::ops::unlockRecord).code, 0);
}

}  // namespace
}  // namespace sql_view_test
