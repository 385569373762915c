// stamp_store.h: the primary index stamp of a table where the engine keeps
// it, for the tests that lose, read or swap a stamp: the file NAME.px, or
// with the tables on the server the stamp row of the table's schema.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "engine_settings.h"
#include "server_tables.h"
#include "table_meta.h"
#include "table_paths.h"
#include "test_server.h"

namespace engine_test {

namespace stamp_store_detail {

// Runs use(db) in a write transaction on the schema of server table
// `name`, committed when it returns.
template <class Use>
void onServerTable(const std::string &name, Use &&use) {
  te::EngineSettings settings = te::EngineSettings::fromEnvironment();
  std::unique_ptr<te::Connection> db = te::connectToServerCatalog(settings);
  std::optional<int32_t> number = te::serverTableNumber(*db, te::serverTableName(name.c_str()));
  ASSERT_TRUE(number) << "no table " << name << " on the server";
  te::Transaction tx(*db, te::TxKind::Write);
  te::useTableSchema(*db, *number, true);
  use(*db);
  tx.commit();
}

}  // namespace stamp_store_detail

// The stamp of table `name` (as the engine takes names), nothing when it
// has none.
inline std::optional<std::string> storedStamp(const std::string &name) {
  std::optional<std::string> stamp;
  if (zt::testing::testsOnServer()) {
    stamp_store_detail::onServerTable(name,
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
    stamp_store_detail::onServerTable(
        name, [&](te::Connection &db) { te::writeStampRow(db, stamp.value_or("")); });
    return;
  }
  if (!stamp) {
    std::filesystem::remove(name + ".px");
    return;
  }
  std::ofstream(name + ".px", std::ios::binary | std::ios::trunc) << *stamp;
}

}  // namespace engine_test
