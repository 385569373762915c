// stored_table.h: what a table's storage holds, reached beside the engine
// where the engine keeps it (its files, or with the tables on the server
// the table's schema there), for the tests that look at what a change
// wrote or that lose, read or swap a table's primary index stamp.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "engine_settings.h"
#include "older_layout.h"
#include "server_tables.h"
#include "table_meta.h"
#include "table_paths.h"
#include "test_server.h"

namespace engine_test {

namespace stored_table_detail {

// Runs use(db) in a transaction of `kind` on the schema of server table
// `name`, committed when it returns.
template <class Use>
void onServerTable(const std::string &name, te::TxKind kind, Use &&use) {
  te::EngineSettings settings = te::EngineSettings::fromEnvironment();
  std::unique_ptr<te::Connection> db = te::connectToServerCatalog(settings);
  std::optional<int32_t> number = te::serverTableNumber(*db, te::serverTableName(name.c_str()));
  ASSERT_TRUE(number) << "no table " << name << " on the server";
  te::Transaction tx(*db, kind);
  te::useTableSchema(*db, *number, true);
  use(*db);
  tx.commit();
}

}  // namespace stored_table_detail

// The stamp of table `name` (as the engine takes names), nothing when it
// has none.
inline std::optional<std::string> storedStamp(const std::string &name) {
  std::optional<std::string> stamp;
  if (zt::testing::testsOnServer()) {
    stored_table_detail::onServerTable(name, te::TxKind::Read,
                                       [&](te::Connection &db) { stamp = te::readStampRow(db); });
    return stamp;
  }
  std::ifstream file(name + ".px", std::ios::binary);
  if (file) stamp = std::string(std::istreambuf_iterator<char>(file), {});
  return stamp;
}

// Replaces the stamp of table `name` with `stamp`; nothing removes it.
inline void storeStamp(const std::string &name, const std::optional<std::string> &stamp) {
  if (zt::testing::testsOnServer()) {
    stored_table_detail::onServerTable(name, te::TxKind::Write, [&](te::Connection &db) {
      te::writeStampRow(db, stamp.value_or(""));
    });
    return;
  }
  if (!stamp) {
    std::filesystem::remove(name + ".px");
    return;
  }
  std::ofstream(name + ".px", std::ios::binary | std::ios::trunc) << *stamp;
}

// The integer in the first column of the first row that `sql` gives on
// table `name`'s storage (NAME.db, or its schema on the server); -1 when
// it gives none.
inline int64_t storedInteger(const std::string &name, const char *sql) {
  if (!zt::testing::testsOnServer()) return queryInteger(name + ".db", sql);
  int64_t value = -1;
  stored_table_detail::onServerTable(name, te::TxKind::Read, [&](te::Connection &db) {
    te::Query query(db, sql);
    if (query.next() && !query.isNull(0)) value = query.integer(0);
  });
  return value;
}

}  // namespace engine_test
