// table_fixture.h: one engine table made on a backend of backends.h for
// the tests of the operations' SQL: its fields of every type, a catalog
// keyed on the first field with a secondary and a case-blind composite
// index, and a typed fixture that makes the table in the backend's fresh
// store, runs write transactions on it and reads its catalog back.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "backends.h"
#include "catalog.h"
#include "table_database.h"

namespace storage_test {

inline constexpr const char *kIdentity = "feedfacefeedfacefeedfacefeedface";

// Every field type: Name A20, Count S, Price N, Day D, Notes M10.
inline std::vector<te::FieldDef> everyType() {
  std::vector<te::FieldDef> fields;
  for (auto [name, type] :
       {std::pair{"Name", "A20"}, {"Count", "S"}, {"Price", "N"}, {"Day", "D"}, {"Notes", "M10"}})
    fields.push_back(te::FieldDef{name, *te::parseFieldType(type)});
  return fields;
}

// The number of the composite index of indexedCatalog().
inline constexpr int16_t kComposite = 6;

// Keyed on its first field, with a secondary index on the second and a
// composite over the first and third that ignores case.
inline te::Catalog indexedCatalog() {
  te::Catalog catalog{everyType(), 1, {}};
  catalog.secondaries[2] = te::IndexDef{2, "", {2}, true, true};
  catalog.secondaries[kComposite] = te::IndexDef{kComposite, "ByNamePrice", {1, 3}, false, true};
  return catalog;
}

template <class Backend>
class TableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if constexpr (Backend::kServer) SKIP_WITHOUT_TEST_SERVER();
    db_ = backend_.open();
  }
  void TearDown() override {
    if (db_) backend_.drop(*db_);
  }

  // Runs `change` in one write transaction on `db` (the fixture's own by
  // default) and commits it.
  template <class Change>
  void write(Change change, te::TableDatabase *db = nullptr) {
    te::TableDatabase &on = db ? *db : *db_;
    te::Transaction tx(on, te::TxKind::Write);
    change(on);
    tx.commit();
  }
  // Makes the table with `catalog`'s fields, then its key and indexes.
  void make(const te::Catalog &catalog) {
    write([&](te::TableDatabase &db) {
      te::createTableSchema(db, catalog.fields, kIdentity);
      if (catalog.keyed() || !catalog.secondaries.empty())
        te::storeIndexes(db, te::Catalog{catalog.fields, 0, {}}, catalog);
    });
  }
  te::TableInfo read() {
    te::Transaction tx(*db_, te::TxKind::Read);
    te::TableInfo info = te::readTableInfo(*db_);
    tx.commit();
    return info;
  }

  Backend backend_;
  std::unique_ptr<te::TableDatabase> db_;
};

// The backends a table's own database lives on.
using TableBackends = ::testing::Types<FileBackend, ServerSchemaBackend>;

}  // namespace storage_test
