// names_test.cc: table and field names full of quotes, semicolons, blanks,
// SQL keywords, shell and format syntax are only ever data: tables of such
// names are made, filled, indexed, read back, copied, renamed and deleted
// through the exports, and nothing but their own storage appears: their
// files, or with the tables on the server their catalog rows (and no
// file at all).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../tables/table_samples.h"
#include "library_fixture.h"
#include "record_image.h"
#include "server_catalog.h"
#include "stress_support.h"
#include "table_definition.h"
#include "table_integrity.h"
#include "test_server.h"
#include "zamtable.h"

namespace zt::testing {
namespace {

// Fields whose names would break any SQL they were spliced into, or
// shadow the engine's own column names: field 1 is the primary key, 2 has
// a secondary index, 3 and 2 a composite one, 5 a secondary index too.
struct HostileDefinition : TableDefinition {
  HostileDefinition()
      : TableDefinition({{"\"a\"", "A20"},
                         {"b;c", "S"},
                         {"SELECT", "A20"},
                         {"x');DROP TABLE te_fields", "N"},
                         {"f1", "A10"},
                         {"rowid -- id seq", "S"}},
                        {1}, {{0, {2}}, {1, {3, 2}}, {2, {5}}}) {}
  Image image() const { return Image(recordLayout(definition.fieldTypes, definition.fieldCount)); }
};

enum HostileField { kA = 1, kBc, kSelect, kDrop, kF1, kRowid };

struct Row {
  const char *a;
  int16_t bc;
  const char *select;
  double drop;
  const char *f1;
  int16_t rowid;
};
// In key order (field 1, by bytes); field 2 orders them 2, 1, 0 and the
// composite (SELECT, then field 2) 0, 2, 1.
const Row kRows[] = {
    {"\"quoted\" ; SELECT", 30, "DROP", -2, "one", 7},
    {"'; DELETE FROM x; --", 20, "it's", 1.5, "two", 8},
    {"x'); DROP TABLE y;--", 10, "a;b", 3e10, "three", 9},
};

void setRow(Image &record, const Row &row) {
  record.setText(kA, row.a);
  record.setShort(kBc, row.bc);
  record.setText(kSelect, row.select);
  record.setNumber(kDrop, row.drop);
  record.setText(kF1, row.f1);
  record.setShort(kRowid, row.rowid);
}

void expectRow(Image &record, const Row &row) {
  EXPECT_EQ(record.text(kA), row.a);
  EXPECT_EQ(record.shortAt(kBc), row.bc);
  EXPECT_EQ(record.text(kSelect), row.select);
  EXPECT_EQ(record.number(kDrop), row.drop);
  EXPECT_EQ(record.text(kF1), row.f1);
  EXPECT_EQ(record.shortAt(kRowid), row.rowid);
}

// Table names that are SQL, shell, URI and format syntax.
const char *const kHostileTableNames[] = {
    "x'); DROP TABLE te_records; --",
    "\"; DROP TABLE te_fields; --",
    "semi;colon SELECT * FROM te_sessions",
    "with  blanks and 'quotes\"",
    "$(touch pwned) `touch pwned`",
    "file:pwned?mode=memory&cache=shared",
    "%s%n%x%s",
    "-rf *",
};

class HostileNamesTest : public LibraryTest, public ::testing::WithParamInterface<const char *> {
 protected:
  void SetUp() override { ASSERT_STREQ(PDXSTART("NAMES", 1, 0, "NAMES", 0, 1, 0, 0, 0), nullptr); }
  void TearDown() override { EXPECT_STREQ(PDXSTOP(), nullptr); }

  std::string name() const { return GetParam(); }

  // Opens the table tableName_ in the order of index `indexNo`.
  void open(DbTable &table, int8_t openMode, int16_t indexNo = 0) {
    table = closedTable(tableName_, openMode);
    ASSERT_STREQ(PDXOPEN(&table, &hostile_.definition, indexNo), nullptr);
  }
  // Reads the table from the first record on and checks it holds kRows in
  // the `order` given (indexes into kRows).
  void expectRowsInOrder(DbTable &table, const std::vector<int> &order) {
    Image record = hostile_.image();
    for (size_t i = 0; i < order.size(); ++i) {
      ASSERT_STREQ(PDXREAD(&table, i == 0 ? PDX_FIRST : PDX_NEXT, record.data(), 0, 0), nullptr);
      expectRow(record, kRows[order[i]]);
    }
    EXPECT_NE(PDXREAD(&table, PDX_NEXT, record.data(), 0, 0), nullptr) << "more records";
  }

  // Everything stored belongs to one of `tables`: each file in the folder
  // (but the trace) and, on the server, each table of the catalog, where
  // no table has a file.
  void expectOnlyStorageOf(const std::vector<std::string> &tables) {
    const std::vector<std::string> filed = testsOnServer() ? std::vector<std::string>{} : tables;
    for (const auto &entry : std::filesystem::directory_iterator(dir_.path())) {
      std::string file = entry.path().filename().string();
      bool known = file == "servolan.trc";
      for (const std::string &table : filed) known = known || file.rfind(table + ".", 0) == 0;
      EXPECT_TRUE(known) << "unexpected file '" << file << "'";
    }
    if (!testsOnServer()) return;
    for (const std::string &stored : serverTableNames()) {
      bool known = false;
      for (const std::string &table : tables) known = known || stored == table;
      EXPECT_TRUE(known) << "unexpected table '" << stored << "' on the server";
    }
  }

  // The field names table `table` keeps as its storage holds them: the
  // te_fields of its file NAME.db, or of its schema on the server.
  static std::vector<std::string> storedFieldNames(const std::string &table) {
    if (testsOnServer()) return serverFieldNames(table);
    EXPECT_TRUE(std::filesystem::is_regular_file(table + ".db"));
    return readOnlyQuery(table + ".db", "SELECT name FROM te_fields ORDER BY no");
  }

  HostileDefinition hostile_;
  std::string tableName_ = GetParam();
};

TEST_P(HostileNamesTest, TablesOfHostileNamesHoldTheirRecordsAndIndexes) {
  DbTable table{};
  open(table, 1);
  Image record = hostile_.image();
  for (const Row &row : kRows) {
    setRow(record, row);
    ASSERT_STREQ(PDXWRITE(&table, PDX_NEW_RECORD, record.data()), nullptr);
  }
  ASSERT_STREQ(PDXCLOSE(&table), nullptr);

  // The names are stored as they were given, and the data is all there.
  EXPECT_EQ(
      storedFieldNames(tableName_),
      std::vector<std::string>(hostile_.definition.fieldNames, hostile_.definition.fieldNames + 6));
  EXPECT_EQ(tableIntegrity(tableName_), "ok");
  open(table, 2);
  expectRowsInOrder(table, {0, 1, 2});

  // Reads by key and by field value on the hostile fields.
  Image key = hostile_.image();
  setRow(key, kRows[1]);
  ASSERT_STREQ(PDXIDXREAD(&table, 1, key.data(), record.data(), PDX_FIRST, 0, 0), nullptr);
  expectRow(record, kRows[1]);
  ASSERT_STREQ(PDXFLDREAD(&table, kF1, key.data(), record.data(), PDX_FIRST, 0, 0), nullptr);
  expectRow(record, kRows[1]);
  ASSERT_STREQ(PDXCLOSE(&table), nullptr);

  // The secondary and composite orders.
  open(table, 2, kBc);
  expectRowsInOrder(table, {2, 1, 0});
  ASSERT_STREQ(PDXCLOSE(&table), nullptr);
  int16_t compositeNo = 0;
  ASSERT_STREQ(PDXINDEXMAP(tableName_.c_str(), hostile_.definition.secondaryIndexes[1].keyFields, 2,
                           1, &compositeNo),
               nullptr);
  EXPECT_GT(compositeNo, 6);
  EXPECT_STREQ(PDXINDEXQUERY(tableName_.c_str(), &compositeNo), nullptr);
  open(table, 2, compositeNo);
  expectRowsInOrder(table, {0, 2, 1});
  ASSERT_STREQ(PDXCLOSE(&table), nullptr);
  expectOnlyStorageOf({tableName_});
}

TEST_P(HostileNamesTest, TablesOfHostileNamesAreCopiedRenamedAndDeleted) {
  DbTable table{};
  open(table, 1);
  Image record = hostile_.image();
  setRow(record, kRows[0]);
  ASSERT_STREQ(PDXWRITE(&table, PDX_NEW_RECORD, record.data()), nullptr);
  ASSERT_STREQ(PDXCLOSE(&table), nullptr);

  const std::string copy = name() + " copy';--";
  const std::string moved = "moved " + name();
  ASSERT_STREQ(PDXCOPY(tableName_.c_str(), copy.c_str()), nullptr);
  ASSERT_STREQ(PDXTABRENAME(copy.c_str(), moved.c_str()), nullptr);
  EXPECT_NE(PDXEXIST(copy.c_str()), nullptr);
  EXPECT_STREQ(PDXEXIST(moved.c_str()), nullptr);
  tableName_ = moved;
  open(table, 2);
  expectRowsInOrder(table, {0});
  ASSERT_STREQ(PDXCLOSE(&table), nullptr);
  expectOnlyStorageOf({name(), moved});

  ASSERT_STREQ(PDXTABDELETE(moved.c_str()), nullptr);
  ASSERT_STREQ(PDXTABDELETE(name().c_str()), nullptr);
  EXPECT_NE(PDXEXIST(name().c_str()), nullptr);
  expectOnlyStorageOf({});
}

INSTANTIATE_TEST_SUITE_P(Names, HostileNamesTest, ::testing::ValuesIn(kHostileTableNames));

}  // namespace
}  // namespace zt::testing
