// server_table_peers.h: engine sessions on the test server's tables, in
// forked children (engine_test_support.h's peers).
//
// The fixture sets TABENGINE_SERVER from TABENGINE_TEST_SERVER (and a short
// lock wait) before any peer starts, so every peer's session keeps its
// tables on the test server; without a test server each test skips,
// saying why. Each test names its tables after a base of its own, so tests
// running at once on one server never meet.
//
// A peer's operations take the table they work on as a number: a variant
// of the test's base name (see tableName).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "../engine/engine_test_support.h"
#include "engine_settings.h"
#include "server_tables.h"
#include "tabengine.h"
#include "table_meta.h"
#include "table_paths.h"
#include "test_server.h"

namespace server_tables_test {

using engine_test::failed;
using engine_test::Milliseconds;
using engine_test::Peer;
using engine_test::PeerState;
using engine_test::Reply;

// The variants of a test's base name ("srvtab_<pid>_<n>/Cust").
enum Variant : int32_t {
  kBase = 0,
  kOtherCase = 1,    // the base with its letters in lower case
  kRenamed = 2,      // the base with "_renamed" added
  kCopied = 3,       // the base with "_copy" added
  kBackslashes = 4,  // the base with backslashes for its slashes
};

inline std::string tableName(const PeerState &s, int32_t variant) {
  std::string name = s.tableName;
  switch (variant) {
    case kOtherCase:
      for (char &c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return name;
    case kRenamed:
      return name + "_renamed";
    case kCopied:
      return name + "_copy";
    case kBackslashes:
      for (char &c : name)
        if (c == '/') c = '\\';
      return name;
    default:
      return name;
  }
}

// Value: 1 when the table exists, else 0.
inline Reply exists(PeerState &s, int32_t variant) {
  Reply reply;
  int16_t found = -1;
  reply.code = te_table_exists(tableName(s, variant).c_str(), &found);
  reply.value = found;
  return reply;
}

// Creates the table without a key: a number and an alpha field.
inline Reply createUnkeyed(PeerState &s, int32_t variant) {
  static const char *const names[] = {"Key", "Twice", "Label", "Count"};
  static const char *const types[] = {"N", "N", "A40", "N"};
  return Reply{te_table_create(tableName(s, variant).c_str(), 4, names, types)};
}

// Creates the test table of engine_test_support.h (keyed on Key).
inline Reply createKeyed(PeerState &s, int32_t variant) {
  PeerState named{tableName(s, variant)};
  return engine_test::ops::createTable(named, 0);
}

// Opens the table in its primary order with a record buffer; the peer's
// table and buffer are then the ones opened.
inline Reply open(PeerState &s, int32_t variant) {
  int16_t code = te_table_open(tableName(s, variant).c_str(), &s.table, 0, 0);
  if (code != 0) return Reply{code};
  code = te_buffer_open(s.table, &s.buffer);
  if (code != 0) return failed("te_buffer_open", code);
  return Reply{0};
}

inline Reply remove(PeerState &s, int32_t variant) {
  return Reply{te_table_delete(tableName(s, variant).c_str())};
}

// Renames the base table to the variant.
inline Reply renameTo(PeerState &s, int32_t variant) {
  return Reply{te_table_rename(tableName(s, kBase).c_str(), tableName(s, variant).c_str())};
}

// Copies the base table to the variant.
inline Reply copyTo(PeerState &s, int32_t variant) {
  return Reply{te_table_copy(tableName(s, kBase).c_str(), tableName(s, variant).c_str())};
}

// The field of the test tables that addSecondary indexes.
inline constexpr int16_t kLabelIndex = 3;

// Adds the primary key (the first field) to the variant.
inline Reply addPrimary(PeerState &s, int32_t variant) {
  static const int16_t fields[] = {1};
  return Reply{te_index_add(tableName(s, variant).c_str(), 1, fields, TE_INDEX_PRIMARY)};
}

// Adds the secondary index on Label to the variant.
inline Reply addSecondary(PeerState &s, int32_t variant) {
  static const int16_t fields[] = {kLabelIndex};
  return Reply{te_index_add(tableName(s, variant).c_str(), 1, fields, TE_INDEX_SECONDARY)};
}

// Drops index number `indexNo` of the base table.
inline Reply dropIndex(PeerState &s, int32_t indexNo) {
  return Reply{te_index_drop(s.tableName.c_str(), static_cast<int16_t>(indexNo))};
}

// Describes index `indexNo` of the base table by its index file name
// ("NAME.X<hex>"); value: the number it gives, text: the field's name.
inline Reply describeIndex(PeerState &s, int32_t indexNo) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(indexNo));
  const std::string file = s.tableName + ".X" + hex;
  char field[32] = {};
  int16_t number = 0, count = 0, mode = 0, maintained = 0;
  Reply reply{te_index_describe(file.c_str(), field, &number, &count, &mode, &maintained)};
  reply.value = number;
  engine_test::setText(reply, field);
  return reply;
}

// Opens the base table on index `indexNo` (the table and buffer as open()).
inline Reply openOn(PeerState &s, int32_t indexNo) {
  int16_t code = te_table_open(s.tableName.c_str(), &s.table, static_cast<int16_t>(indexNo), 0);
  if (code != 0) return Reply{code};
  code = te_buffer_open(s.table, &s.buffer);
  if (code != 0) return failed("te_buffer_open", code);
  return Reply{0};
}

// Puts `stamp` in place of table `name`'s primary index stamp on the test
// server, straight through the catalog ("" removes it), as a damaged or
// foreign stamp would stand there.
inline void breakStamp(const std::string &name, const std::string &stamp) {
  te::EngineSettings settings;
  settings.server = zt::testing::testServer();
  std::unique_ptr<te::Connection> db = te::connectToServerCatalog(settings);
  std::optional<int32_t> number = te::serverTableNumber(*db, te::serverTableName(name.c_str()));
  ASSERT_TRUE(number) << name;
  te::Transaction tx(*db, te::TxKind::Write);
  te::useTableSchema(*db, *number, true);
  te::writeStampRow(*db, stamp);
  tx.commit();
}

// A test whose peers keep their tables on the test server.
class ServerTablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_TEST_SERVER();
    ::setenv("TABENGINE_SERVER", zt::testing::testServer().c_str(), 1);
    ::setenv("TABENGINE_LOCK_WAIT_MS", "300", 1);
  }
  void TearDown() override {
    ::unsetenv("TABENGINE_SERVER");
    ::unsetenv("TABENGINE_LOCK_WAIT_MS");
  }

  // A base name no other test uses at the same time.
  static std::string freshBase() {
    static std::atomic<int> counter{0};
    return "srvtab_" + std::to_string(::getpid()) + "_" + std::to_string(++counter) + "/Cust";
  }

  const std::string base_ = freshBase();
};

}  // namespace server_tables_test
