// tables_open_test.cc: creating, closing and reopening keyed tables on the
// real engine, with the one automatic rebuild of a lost primary index.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "../tables/table_samples.h"
#include "library_fixture.h"
#include "test_server.h"
#include "zamtable.h"

namespace zt::testing {
namespace {

using std::filesystem::exists;

// The constructor starts a session but makes no table; each test creates what it needs, mostly
// through createKeyed, and must close it before the destructor checks that the session ends
// without an error.
class TablesOpenEndToEnd : public LibraryTest {
 protected:
  TablesOpenEndToEnd() { EXPECT_EQ(PDXSTART("USER1", 0, 0, nullptr, 0, 1, 0, 0, 0), nullptr); }
  ~TablesOpenEndToEnd() override { EXPECT_EQ(PDXSTOP(), nullptr); }

  // Creates the table with its three indexes and closes it again.
  void createKeyed(const char *name) {
    DbTable table = closedTable(name, 1);
    // A failure here ends only createKeyed, and the calling test goes on without its table.
    ASSERT_EQ(PDXOPEN(&table, &orders_.definition, 0), nullptr);
    ASSERT_EQ(PDXCLOSE(&table), nullptr);
  }
  // The engine's number of the composite index on NAME and CITY.
  int16_t compositeNumber(const char *name) {
    // Starting from 0 makes a lookup that stores nothing visible: the rebuild test requires a
    // number above 3.
    int16_t number = 0;
    EXPECT_EQ(PDXINDEXMAP(name, orders_.definition.secondaryIndexes[5].keyFields, 2, 1, &number),
              nullptr);
    return number;
  }

  OrdersDefinition orders_;
};

TEST_F(TablesOpenEndToEnd, CreatedTableOpensWithItsState) {
  DbTable table = closedTable("ORDERS", 1);
  // A stale value on purpose: the 0 expected after PDXOPEN shows that opening resets the record
  // number.
  table.recordNumber = 5;
  ASSERT_EQ(PDXOPEN(&table, &orders_.definition, 0), nullptr);
  ASSERT_NE(stateOf(table), nullptr);
  EXPECT_EQ(int32_t{table.recordNumber}, 0);
  // The counters start at -1, so the expected 0 can only come from the call having written it.
  int32_t count = -1;
  EXPECT_EQ(PDXNORECS(&table, &count), nullptr);
  EXPECT_EQ(count, 0);
  int16_t changed = -1;
  EXPECT_EQ(PDXCHANGED(&table, &changed), nullptr);
  EXPECT_EQ(changed, 0);
  EXPECT_EQ(PDXCLOSE(&table), nullptr);
  EXPECT_EQ(stateOf(table), nullptr);
  EXPECT_TRUE(boxes_.messages().empty());
}

TEST_F(TablesOpenEndToEnd, CreatingAnExistingTableIsRefused) {
  createKeyed("ORDERS");
  DbTable table = closedTable("ORDERS", 1);
  // This refusal differs from the others: its text has no "PDX:" prefix and no table name, and
  // PDXNOERROR stays 0. A caller has to look at the returned text, since the code alone would pass
  // for success.
  EXPECT_STREQ(PDXOPEN(&table, &orders_.definition, 0), "Table already Exists");
  EXPECT_EQ(PDXNOERROR(), 0);
  EXPECT_EQ(stateOf(table), nullptr);
}

TEST_F(TablesOpenEndToEnd, OpeningAMissingTableFails) {
  DbTable table = closedTable("NOSUCH", 2);
  EXPECT_STREQ(PDXOPEN(&table, &orders_.definition, 0), "PDX:'NOSUCH': Table was not found");
  EXPECT_EQ(PDXNOERROR(), 120);
}

TEST_F(TablesOpenEndToEnd, LostPrimaryIndexIsRebuiltOnceWithEveryIndex) {
  SKIP_ON_SERVER("removes the primary index file REBUILD.px");
  createKeyed("REBUILD");
  // std::remove returns 0 only when it deleted the file, so this also proves that createKeyed had
  // made a primary index.
  ASSERT_EQ(std::remove("REBUILD.px"), 0) << "the table has a primary index file";
  DbTable table = closedTable("REBUILD", 2);
  ASSERT_EQ(PDXOPEN(&table, &orders_.definition, 0), nullptr);
  // Comparing the whole list demands exactly one message, so a rebuild announced twice would fail
  // as well.
  EXPECT_EQ(boxes_.messages(),
            (std::vector<std::string>{"REBUILD: Rebuilding out of date primary index"}));
  ASSERT_EQ(PDXCLOSE(&table), nullptr);
  EXPECT_TRUE(exists("REBUILD.px"));

  // PDXINDEXQUERY takes the index number by address, hence the named constants. Index 3 and the
  // composite index are both asked for, because the rebuild has to restore the secondary indexes
  // along with the primary one.
  const int16_t secondary = 3;
  EXPECT_EQ(PDXINDEXQUERY("REBUILD", &secondary), nullptr);
  const int16_t composite = compositeNumber("REBUILD");
  EXPECT_GT(composite, 3);
  EXPECT_EQ(PDXINDEXQUERY("REBUILD", &composite), nullptr);

  ASSERT_EQ(PDXOPEN(&table, &orders_.definition, 0), nullptr);
  // The list still holds the message of the first open; a size of 1 means that this second open
  // added none.
  EXPECT_EQ(boxes_.messages().size(), 1u) << "the rebuilt index needs no second rebuild";
  EXPECT_EQ(PDXCLOSE(&table), nullptr);
}

TEST_F(TablesOpenEndToEnd, TableOpensInTheOrderOfASecondaryIndex) {
  createKeyed("ORDERS");
  DbTable table = closedTable("ORDERS", 4);
  // The last argument picks the index that orders the table, where the other tests pass 0. Index 3
  // exists in the definition's tables, index 2 does not, so the second open is refused.
  EXPECT_EQ(PDXOPEN(&table, &orders_.definition, 3), nullptr);
  EXPECT_EQ(PDXCLOSE(&table), nullptr);
  EXPECT_STREQ(PDXOPEN(&table, &orders_.definition, 2),
               "PDX:'ORDERS': Secondary index was not found");
}

TEST_F(TablesOpenEndToEnd, IndexQueryKnowsOnlyTheIndexesThatExist) {
  createKeyed("ORDERS");
  const int16_t byName = 2;
  EXPECT_STREQ(PDXINDEXQUERY("ORDERS", &byName), "PDX:'ORDERS': Secondary index was not found");
  EXPECT_EQ(PDXNOERROR(), 121);
  // Index 3 is one that a freshly created table has, so its absence below is the work of the drop.
  EXPECT_EQ(PDXINDEXDROP("ORDERS"), nullptr);
  const int16_t secondary = 3;
  EXPECT_STREQ(PDXINDEXQUERY("ORDERS", &secondary), "PDX:'ORDERS': Secondary index was not found");
}

TEST_F(TablesOpenEndToEnd, IndexesCannotChangeWhileTheTableIsOpen) {
  createKeyed("ORDERS");
  DbTable table = closedTable("ORDERS", 2);
  ASSERT_EQ(PDXOPEN(&table, &orders_.definition, 0), nullptr);
  // The session that asks is the one holding the table open; its own open table is enough to
  // refuse the change.
  EXPECT_STREQ(PDXINDEXADD("ORDERS", orders_.definition.secondaryIndexes[2].keyFields, 1, 2),
               "PDX:'ORDERS': Unable to perform operation on open table");
  EXPECT_EQ(PDXCLOSE(&table), nullptr);
}

TEST_F(TablesOpenEndToEnd, TableLockIsReleasedByClose) {
  createKeyed("ORDERS");
  DbTable table = closedTable("ORDERS", 2);
  ASSERT_EQ(PDXOPEN(&table, &orders_.definition, 0), nullptr);
  // No PDXUNLOCK follows: the close has to give up the lock, and the delete at the end succeeds
  // only if neither the lock nor the open table is left behind.
  EXPECT_EQ(PDXLOCK(&table, 1), nullptr);
  int16_t changed = -1;
  EXPECT_EQ(PDXREFRESH(&table, &changed), nullptr);
  EXPECT_EQ(changed, 0);
  EXPECT_EQ(PDXCLOSE(&table), nullptr);
  EXPECT_EQ(PDXTABDELETE("ORDERS"), nullptr) << "nothing keeps the table open";
}

}  // namespace
}  // namespace zt::testing
