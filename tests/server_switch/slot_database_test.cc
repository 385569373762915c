// slot_database_test.cc: the switch that puts a test program's tables on
// the test server: the database TABENGINE_SERVER names is a slot no other
// program holds meanwhile, and every test starts there with nothing an
// earlier test (of this program or of another one) left behind. Runs as
// the server: tests only.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>

#include "server_slots.h"
#include "test_server.h"

namespace {

using zt::testing::connectToServer;
using zt::testing::ServerResult;

// Counts what the role owns on the database `connection` is connected to,
// beside the empty schema `tabengine` that scripts/pg_cluster made.
constexpr const char *kLeftovers = R"(
SELECT (SELECT count(*) FROM pg_namespace
          WHERE nspowner = me.oid AND nspname <> 'tabengine')
     + (SELECT count(*) FROM pg_class WHERE relnamespace = 'tabengine'::regnamespace)
     + (SELECT count(*) FROM pg_proc WHERE pronamespace = 'tabengine'::regnamespace)
     + (SELECT count(*) FROM pg_type WHERE typnamespace = 'tabengine'::regnamespace)
     + (SELECT count(*) FROM pg_largeobject_metadata WHERE lomowner = me.oid)
  FROM pg_roles me WHERE me.rolname = current_user)";

// What a test may leave behind: the kinds of objects the engine and its
// tests make in their database.
constexpr const char *kLeaveBehind[] = {
    "CREATE TABLE tabengine.rows (id bigserial PRIMARY KEY, name text)",
    "CREATE INDEX rows_name ON tabengine.rows (name)",
    "CREATE VIEW tabengine.names AS SELECT name FROM tabengine.rows",
    "CREATE SEQUENCE tabengine.numbers",
    "CREATE FUNCTION tabengine.twice(n int) RETURNS int LANGUAGE sql AS 'SELECT 2 * n'",
    "CREATE TYPE tabengine.state AS ENUM ('open', 'closed')",
    "CREATE TYPE tabengine.pair AS (a int, b int)",
    "CREATE DOMAIN tabengine.positive AS int CHECK (VALUE > 0)",
    "SELECT lo_from_bytea(0, 'memo'::bytea)",
    "CREATE SCHEMA te_t1",
    "CREATE TABLE te_t1.rows (id bigint PRIMARY KEY)",
};

// A connection to the database the engine's sessions of this program use.
class SlotDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!zt::testing::testsOnServer())
      GTEST_SKIP() << "about the tables on the test server: runs as a server: test";
    const char *server = std::getenv("TABENGINE_SERVER");
    ASSERT_NE(server, nullptr) << "the switch did not set TABENGINE_SERVER";
    slot_ = connectToServer(server);
  }
  void TearDown() override {
    if (slot_) PQfinish(slot_);
  }
  std::string query(const char *sql) { return ServerResult(slot_, sql).text(0); }

  PGconn *slot_ = nullptr;
};

TEST_F(SlotDatabase, IsASlotThatNoOtherProgramCanTake) {
  const std::string slot = query("SELECT current_database()");
  EXPECT_TRUE(std::regex_match(slot, std::regex("tabengine_slot_[0-9]+"))) << slot;
  // Another program's connection takes another slot while this one holds
  // its own (one more slot of the 40, with up to 32 programs at once).
  PGconn *other = connectToServer(zt::testing::testServer());
  EXPECT_NE(zt::testing::takeSlot(other), slot);
  PQfinish(other);
}

// Each round starts on an empty slot and leaves every kind of object
// behind, so the next round, in this program or in the next one that takes
// the slot, shows whether the switch cleared it.
class EmptySlot : public SlotDatabase, public ::testing::WithParamInterface<int> {};

TEST_P(EmptySlot, StartsWithNothingLeftBehind) {
  EXPECT_EQ(query(kLeftovers), "0");
  for (const char *sql : kLeaveBehind) ServerResult(slot_, sql);
  EXPECT_NE(query(kLeftovers), "0");
}

INSTANTIATE_TEST_SUITE_P(Rounds, EmptySlot, ::testing::Range(0, 3));

}  // namespace
