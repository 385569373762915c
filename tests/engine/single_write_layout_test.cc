// single_write_layout_test.cc: what the storage of new tables must keep
// as older files had it: a record id is never given twice (a handle on a
// deleted record never lands on a record added after it), in the layout
// of new tables and of older ones; and the counted index of an older file
// whose blocks hold more ids than new blocks do keeps every record in its
// place and number while records come, go and move.
#include <cstdio>
#include <set>
#include <string>

#include "older_layout.h"
#include "single_fixture.h"

namespace engine_test {
namespace {

struct LayoutCase {
  const char *label;
  bool olderFile;
};

class single_record_ids : public EngineTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(single_record_ids, ARecordAddedAfterTheLastWasDeletedIsNotTakenForIt) {
  for (bool keyed : {true, false}) {
    SCOPED_TRACE(keyed ? "keyed" : "unkeyed");
    std::string name = keyed ? "keyed" : "unkeyed";
    ASSERT_EQ(createTable(name, kNameAge), 0);
    if (keyed) {
      ASSERT_EQ(addKey(name, 1), 0);
    }
    if (GetParam().olderFile) {
      ASSERT_EQ(makeOlderLayout(path(name + ".db")), SQLITE_OK);
    }
    uint16_t reader = openTable(name), writer = openTable(name);
    uint16_t readBuffer = openBuffer(reader), writeBuffer = openBuffer(writer);
    for (const char *text : {"a", "b", "c"}) ASSERT_EQ(addRow(writer, writeBuffer, text, 1), 0);
    ASSERT_EQ(te_goto_last(reader), 0);
    ASSERT_EQ(currentText(reader, readBuffer), "c");
    ASSERT_EQ(te_goto_last(writer), 0);
    ASSERT_EQ(te_record_delete(writer), 0);
    ASSERT_EQ(addRow(writer, writeBuffer, "d", 2), 0);
    EXPECT_EQ(te_record_get(reader, readBuffer), 50);
    int32_t number = 0;
    EXPECT_EQ(te_record_number(reader, &number), 50);
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, single_record_ids,
                         ::testing::Values(LayoutCase{"NewFile", false},
                                           LayoutCase{"OlderFile", true}),
                         [](const auto &info) { return std::string(info.param.label); });

// Keys "k" and 4 digits.
std::string keyOf(int k) {
  char key[16];
  std::snprintf(key, sizeof key, "k%04d", k);
  return key;
}

class single_older_blocks : public EngineTest {
 protected:
  // Every record in key order both ways, and each record number leads to
  // its record, as the model has them.
  void expectModel(uint16_t table, uint16_t buffer) {
    std::vector<std::string> expected(model_.begin(), model_.end());
    ASSERT_EQ(allTexts(table, buffer), expected);
    std::vector<std::string> backward(expected.rbegin(), expected.rend());
    ASSERT_EQ(allTextsBackwards(table, buffer), backward);
    for (size_t n = 1; n <= expected.size(); ++n) {
      ASSERT_EQ(te_goto_number(table, static_cast<int32_t>(n)), 0);
      ASSERT_EQ(currentText(table, buffer), expected[n - 1]) << "number " << n;
    }
  }
  // Makes the record with key `key` current.
  void seek(uint16_t table, uint16_t buffer, const std::string &key) {
    ASSERT_EQ(te_put_alpha(buffer, 1, key.c_str()), 0);
    ASSERT_EQ(te_search_key(table, buffer, 1, TE_SEARCH_FIRST), 0);
  }
  std::set<std::string> model_;
};

TEST_F(single_older_blocks, RecordsKeepTheirPlacesWhileTheLargeBlockGrowsSplitsAndShrinks) {
  ASSERT_EQ(createTable("t", kNameAge), 0);
  ASSERT_EQ(addKey("t", 1), 0);
  uint16_t table = openTable("t");
  uint16_t buffer = openBuffer(table);
  for (int k = 0; k < 600; k += 2) {
    ASSERT_EQ(addRow(table, buffer, keyOf(k), 1), 0);
    model_.insert(keyOf(k));
  }
  ASSERT_EQ(te_session_end(), 0);
  ASSERT_EQ(mergeOrderBlocks(path("t.db"), 0), SQLITE_OK);
  ASSERT_EQ(queryInteger(path("t.db"), "SELECT max(count) FROM te_order_blocks"), 300);

  ASSERT_EQ(te_session_start("TESTER", TE_SHARE_SHARED), 0);
  table = openTable("t");
  buffer = openBuffer(table);
  ASSERT_NO_FATAL_FAILURE(expectModel(table, buffer));
  for (int k = 1; k < 200; k += 6) {  // into the large block: it splits
    ASSERT_EQ(addRow(table, buffer, keyOf(k), 1), 0);
    model_.insert(keyOf(k));
  }
  ASSERT_NO_FATAL_FAILURE(expectModel(table, buffer));
  for (int k = 400; k < 600; k += 4) {  // out of it
    ASSERT_NO_FATAL_FAILURE(seek(table, buffer, keyOf(k)));
    ASSERT_EQ(te_record_delete(table), 0);
    model_.erase(keyOf(k));
  }
  ASSERT_NO_FATAL_FAILURE(expectModel(table, buffer));
  for (int k = 2; k < 300; k += 10) {  // moved to the end by a key change
    ASSERT_NO_FATAL_FAILURE(seek(table, buffer, keyOf(k)));
    ASSERT_EQ(te_record_get(table, buffer), 0);
    ASSERT_EQ(te_put_alpha(buffer, 1, keyOf(k + 7000).c_str()), 0);
    ASSERT_EQ(te_record_replace(table, buffer), 0);
    model_.erase(keyOf(k));
    model_.insert(keyOf(k + 7000));
  }
  ASSERT_NO_FATAL_FAILURE(expectModel(table, buffer));
  ASSERT_EQ(te_table_close(table), 0);
  table = openTable("t");  // the index read from the file afresh
  buffer = openBuffer(table);
  ASSERT_NO_FATAL_FAILURE(expectModel(table, buffer));
}

}  // namespace
}  // namespace engine_test
