// table_schema_test.cc: a table's whole schema made and read back on both
// backends, from the same cases: createTableSchema with every field type,
// keyed and unkeyed, then a secondary and a case-blind composite index
// stored (storeIndexes), read back by readTableInfo with the identity,
// fields, key and indexes as made, and the engine's facts in te_meta
// (change counter, record ids) kept as their own types; a table whose
// columns are missing reads as damaged (6), and the records view reads the
// records as people see them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog.h"
#include "engine_error.h"
#include "physical_order.h"
#include "record_io.h"
#include "sql_view.h"
#include "table_fixture.h"
#include "table_meta.h"

namespace storage_test {
namespace {

using te::Catalog;
using te::Connection;
using te::FieldDef;
using te::IndexDef;
using te::Query;
using te::SqlValue;
using te::Transaction;
using te::TxKind;

template <class Backend>
class TableSchemaTest : public TableTest<Backend> {};

TYPED_TEST_SUITE(TableSchemaTest, TableBackends, BackendNames);

void expectSameCatalog(const Catalog &made, const Catalog &read) {
  ASSERT_EQ(read.fieldCount(), made.fieldCount());
  for (int no = 1; no <= made.fieldCount(); ++no) {
    EXPECT_EQ(read.field(no).name, made.field(no).name);
    EXPECT_EQ(read.field(no).type, made.field(no).type);
  }
  EXPECT_EQ(read.keyCount, made.keyCount);
  ASSERT_EQ(read.secondaries.size(), made.secondaries.size());
  for (const auto &[no, index] : made.secondaries) {
    ASSERT_TRUE(read.secondaries.count(no)) << "index " << no;
    const IndexDef &back = read.secondaries.at(no);
    EXPECT_EQ(back.name, index.name);
    EXPECT_EQ(back.fields, index.fields);
    EXPECT_EQ(back.caseSensitive, index.caseSensitive);
    EXPECT_EQ(back.maintained, index.maintained);
  }
}

TYPED_TEST(TableSchemaTest, ReadsBackTheFieldsKeyAndIndexesItWasMadeWith) {
  struct Case {
    const char *what;
    Catalog catalog;
  };
  // One table per backend's schema: each case in a schema of its own.
  for (const Case &c : {Case{"unkeyed, no index", Catalog{everyType(), 0, {}}},
                        Case{"keyed, a secondary and a composite", indexedCatalog()}}) {
    SCOPED_TRACE(c.what);
    TypeParam backend;
    std::unique_ptr<te::TableDatabase> db = backend.open();
    {
      Transaction tx(*db, TxKind::Write);
      te::createTableSchema(*db, c.catalog.fields, "0123456789abcdef0123456789abcdef");
      if (c.catalog.keyed()) te::storeIndexes(*db, Catalog{c.catalog.fields, 0, {}}, c.catalog);
      tx.commit();
    }
    {
      Transaction tx(*db, TxKind::Read);
      te::TableInfo info = te::readTableInfo(*db);
      EXPECT_EQ(info.identity, "0123456789abcdef0123456789abcdef");
      expectSameCatalog(c.catalog, info.catalog);
      EXPECT_EQ(te::readChangeCount(*db), 0);
      EXPECT_EQ(te::lastRecordId(*db), std::optional<int64_t>(0));
      EXPECT_FALSE(te::stampPending(*db));
    }
    backend.drop(*db);
  }
}

TYPED_TEST(TableSchemaTest, KeepsTheTablesFactsAsTheirOwnTypes) {
  this->make(indexedCatalog());
  Connection &db = *this->db_;
  Transaction tx(db, TxKind::Write);
  te::countChange(db);
  te::countChange(db);
  te::noteRecordId(db, 41);
  te::setStampPending(db, true);
  te::resetMeta(db, "00000000000000000000000000000001");
  tx.commit();
  Transaction read(db, TxKind::Read);
  EXPECT_EQ(te::readIdentity(db), "00000000000000000000000000000001");
  EXPECT_EQ(te::readChangeCount(db), 0) << "reset";
  EXPECT_EQ(te::lastRecordId(db), std::optional<int64_t>(41));
  EXPECT_FALSE(te::stampPending(db)) << "reset";
}

TYPED_TEST(TableSchemaTest, ChangesItsIndexesAndKeepsThemAcrossReads) {
  Catalog keyed{everyType(), 1, {}};
  this->make(keyed);
  Catalog indexed = indexedCatalog();
  {
    Transaction tx(*this->db_, TxKind::Write);
    te::storeIndexes(*this->db_, keyed, indexed);
    tx.commit();
  }
  expectSameCatalog(indexed, this->read().catalog);
  // Dropping the key and the composite keeps the secondary alone.
  Catalog fewer{everyType(), 0, {}};
  fewer.secondaries[2] = indexed.secondaries[2];
  {
    Transaction tx(*this->db_, TxKind::Write);
    te::storeIndexes(*this->db_, indexed, fewer);
    tx.commit();
  }
  expectSameCatalog(fewer, this->read().catalog);
}

TYPED_TEST(TableSchemaTest, ReadsAsDamagedWhenTheRecordsLackAColumn) {
  this->make(indexedCatalog());
  // The view reads the column: it goes first.
  this->db_->execute("DROP VIEW records");
  this->db_->execute("ALTER TABLE te_records DROP COLUMN f5");
  try {
    this->read();
    ADD_FAILURE() << "read a table without its memo column";
  } catch (const te::EngineError &error) {
    EXPECT_EQ(error.code, te::kTableCorrupted);
  }
}

TYPED_TEST(TableSchemaTest, ShowsTheRecordsInTheViewAsPeopleSeeThem) {
  this->make(indexedCatalog());
  Connection &db = *this->db_;
  Catalog catalog = this->read().catalog;
  {
    Transaction tx(db, TxKind::Write);
    // Day 738000 is 2021-07-29; the memo's NUL bytes after its text are
    // not shown.
    te::insertRecord(db, catalog, te::keyAfterLast(db),
                     {SqlValue::ofText("pear"), SqlValue::ofInteger(-3), SqlValue::ofReal(2.5),
                      SqlValue::ofInteger(738000), SqlValue::ofBlob(std::string("ripe\0\0", 6))});
    te::insertRecord(db, catalog, te::keyAfterLast(db),
                     {SqlValue::ofText("apple"), SqlValue(), SqlValue(), SqlValue(), SqlValue()});
    tx.commit();
  }
  TypeParam::allowViews(db);
  Query query(db, "SELECT * FROM records");
  std::vector<std::vector<SqlValue>> rows;
  while (query.next()) {
    rows.emplace_back();
    for (int column = 0; column < query.columnCount(); ++column)
      rows.back().push_back(query.value(column));
  }
  std::vector<std::vector<SqlValue>> expected{
      {SqlValue::ofInteger(1), SqlValue::ofText("apple"), SqlValue(), SqlValue(), SqlValue(),
       SqlValue()},
      {SqlValue::ofInteger(2), SqlValue::ofText("pear"), SqlValue::ofInteger(-3),
       SqlValue::ofReal(2.5), SqlValue::ofText("2021-07-29"), SqlValue::ofText("ripe")}};
  EXPECT_EQ(rows, expected);
}

}  // namespace
}  // namespace storage_test
