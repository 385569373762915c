// single_batch_order_test.cc: records added inside write batches take
// their places in the counted index in bulk, and the index must agree with
// the records inside the batch and after every commit or rollback: random
// batches of few adds (placed one by one) and of many (merged in from a
// scan), with reads (one past the last record, rolled back alone after it
// placed the waiting records), replaces and deletes in between,
// checked against a plain model in the primary order and on the
// secondary index, after the table is opened afresh.
#include <algorithm>
#include <random>

#include "older_layout.h"
#include "single_fixture.h"

namespace engine_test {
namespace {

// A record of the model: Name (the key when keyed), Age (the secondary
// index), Tag (which record it is).
struct Row {
  std::string name;
  int16_t age = 0;
  std::string tag;
};

struct BatchCase {
  const char *label;
  bool keyed;
  bool olderFile = false;
};

class single_batch_order : public EngineTest, public ::testing::WithParamInterface<BatchCase> {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_EQ(createTable("t", {{"Name", "A20"}, {"Age", "S"}, {"Tag", "A12"}}), 0);
    if (GetParam().keyed) {
      ASSERT_EQ(addKey("t", 1), 0);
    }
    ASSERT_EQ(addSecondary("t", 2), 0);
    if (GetParam().olderFile) {
      ASSERT_EQ(makeOlderLayout(path("t.db")), SQLITE_OK);
    }
    reopen();
  }

  void reopen() {
    if (table_ != 0) {
      ASSERT_EQ(te_table_close(table_), 0);
    }
    table_ = openTable("t");
    buffer_ = openBuffer(table_);
  }

  // The rows in the primary order, or in the Age index's order.
  std::vector<Row> view(bool byAge) const {
    std::vector<Row> rows = rows_;  // physical order: as added
    if (GetParam().keyed)
      std::stable_sort(rows.begin(), rows.end(),
                       [](const Row &a, const Row &b) { return a.name < b.name; });
    if (byAge)
      std::stable_sort(rows.begin(), rows.end(),
                       [](const Row &a, const Row &b) { return a.age < b.age; });
    return rows;
  }
  bool nameTaken(const std::string &name) const {
    return std::any_of(rows_.begin(), rows_.end(),
                       [&](const Row &row) { return row.name == name; });
  }
  std::string randomName() {
    std::string name;
    for (int i = 0; i < 6; ++i) name.push_back(static_cast<char>('a' + random_() % 8));
    return name;
  }
  void fill(const Row &row) {
    ASSERT_EQ(te_buffer_empty(buffer_), 0);
    ASSERT_EQ(te_put_alpha(buffer_, 1, row.name.c_str()), 0);
    ASSERT_EQ(te_put_short(buffer_, 2, row.age), 0);
    ASSERT_EQ(te_put_alpha(buffer_, 3, row.tag.c_str()), 0);
  }
  std::string currentTag(uint16_t table, uint16_t buffer) {
    if (int16_t code = te_record_get(table, buffer)) return "<" + std::to_string(code) + ">";
    char tag[16] = {};
    EXPECT_EQ(te_get_alpha(buffer, 3, sizeof tag, tag), 0);
    return tag;
  }

  // Adds a row with a fresh tag (and key); the model takes it.
  void addFresh() {
    Row row{randomName(), static_cast<int16_t>(random_() % 9), "r" + std::to_string(++tags_)};
    while (GetParam().keyed && nameTaken(row.name)) row.name = randomName();
    fill(row);
    ASSERT_EQ(te_record_add(table_, buffer_), 0);
    rows_.push_back(row);
  }
  // An add of a key in use: refused alone, the batch goes on.
  void addTakenKey() {
    if (!GetParam().keyed || rows_.empty()) return;
    fill(Row{rows_[random_() % rows_.size()].name, 1, "dup"});
    ASSERT_EQ(te_record_add(table_, buffer_), 97);
  }
  // Goes to a random record by number: the count, the record and its
  // number agree with the model. Gives its place in the view.
  size_t gotoRandom() {
    std::vector<Row> rows = view(false);
    int32_t count = -1;
    EXPECT_EQ(te_record_count(table_, &count), 0);
    EXPECT_EQ(count, static_cast<int32_t>(rows.size()));
    if (rows.empty()) return 0;
    size_t at = random_() % rows.size();
    EXPECT_EQ(te_goto_number(table_, static_cast<int32_t>(at + 1)), 0);
    EXPECT_EQ(currentTag(table_, buffer_), rows[at].tag);
    EXPECT_EQ(currentNumber(table_), static_cast<int32_t>(at + 1));
    return at;
  }
  // A number past the last record: refused (31) after the waiting records
  // were placed, which its rollback undoes.
  void gotoPastTheEnd() {
    ASSERT_EQ(te_goto_number(table_, static_cast<int32_t>(rows_.size() + 1)),
              rows_.empty() ? 105 : 31);
  }
  // Changes a random record's Age, or (keyed) tries to give it another
  // record's key, which is refused after the waiting records were placed.
  void replaceRandom() {
    if (rows_.empty()) return;
    Row current = view(false)[gotoRandom()];
    auto stored = std::find_if(rows_.begin(), rows_.end(),
                               [&](const Row &row) { return row.tag == current.tag; });
    bool clash = GetParam().keyed && rows_.size() > 1 && random_() % 2;
    Row changed = *stored;
    if (clash) {
      while (changed.name == stored->name) changed.name = rows_[random_() % rows_.size()].name;
    } else {
      changed.age = static_cast<int16_t>(random_() % 9);
    }
    fill(changed);
    ASSERT_EQ(te_record_replace(table_, buffer_), clash ? 97 : 0);
    if (!clash) *stored = changed;
  }
  void deleteRandom() {
    if (rows_.empty()) return;
    Row current = view(false)[gotoRandom()];
    ASSERT_EQ(te_record_delete(table_), 0);
    std::erase_if(rows_, [&](const Row &row) { return row.tag == current.tag; });
  }

  // One batch: `adds` adds with other operations among them, then a
  // commit, or a rollback that the model undoes.
  void runBatch(int adds, bool commit) {
    std::vector<Row> before = rows_;
    ASSERT_EQ(te_table_lock(table_, TE_LOCK_FULL), 0);
    ASSERT_EQ(te_batch_begin(table_), 0);
    for (int i = 0; i < adds; ++i) {
      ASSERT_NO_FATAL_FAILURE(addFresh());
      unsigned pick = random_() % 400;
      if (pick < 2) {
        ASSERT_NO_FATAL_FAILURE(addTakenKey());
      } else if (pick < 4) {
        gotoRandom();
      } else if (pick < 5) {
        ASSERT_NO_FATAL_FAILURE(gotoPastTheEnd());
      } else if (pick < 7) {
        ASSERT_NO_FATAL_FAILURE(replaceRandom());
      } else if (pick < 8) {
        ASSERT_NO_FATAL_FAILURE(deleteRandom());
      }
    }
    ASSERT_EQ(te_batch_end(table_, commit ? 1 : 0), 0);
    ASSERT_EQ(te_table_unlock(table_, TE_LOCK_FULL), 0);
    if (!commit) rows_ = before;
  }

  // Opened afresh on the primary order and on the index: every record in
  // order with its number, and every number leads to its record.
  void checkWholeOrders() {
    reopen();
    for (int16_t index : {int16_t{0}, int16_t{2}}) {
      SCOPED_TRACE(index == 0 ? "primary order" : "Age index");
      uint16_t table = openTable("t", index), buffer = openBuffer(table);
      std::vector<std::string> expected, walked;
      for (const Row &row : view(index == 2)) expected.push_back(row.tag);
      for (int16_t code = te_goto_first(table); code == 0; code = te_goto_next(table)) {
        walked.push_back(currentTag(table, buffer));
        ASSERT_EQ(currentNumber(table), static_cast<int32_t>(walked.size()));
      }
      ASSERT_EQ(walked, expected);
      for (size_t k = 1; k <= expected.size(); k += 1 + random_() % 7) {
        ASSERT_EQ(te_goto_number(table, static_cast<int32_t>(k)), 0);
        ASSERT_EQ(currentTag(table, buffer), expected[k - 1]);
      }
      ASSERT_EQ(te_table_close(table), 0);
    }
  }

  uint16_t table_ = 0;
  uint16_t buffer_ = 0;
  std::vector<Row> rows_;
  std::mt19937 random_{20261224};
  int tags_ = 0;
};

TEST_P(single_batch_order, EveryBatchLeavesTheCountedIndexAgreeingWithTheRecords) {
  struct Step {
    int adds;
    bool commit;
  };
  // Into an empty table; many beside few; few beside many (one by one);
  // rolled back; many again.
  const Step steps[] = {{700, true}, {60, true},  {5, true},  {3, true},   {400, false},
                        {9, true},   {900, true}, {2, false}, {250, true}, {1, true}};
  for (const Step &step : steps) {
    SCOPED_TRACE("a batch of " + std::to_string(step.adds) + " adds");
    ASSERT_NO_FATAL_FAILURE(runBatch(step.adds, step.commit));
    ASSERT_NO_FATAL_FAILURE(checkWholeOrders());
  }
}

INSTANTIATE_TEST_SUITE_P(Tables, single_batch_order,
                         ::testing::Values(BatchCase{"Keyed", true}, BatchCase{"Unkeyed", false},
                                           BatchCase{"KeyedOlderFile", true, true}),
                         [](const auto &info) { return std::string(info.param.label); });

}  // namespace
}  // namespace engine_test
