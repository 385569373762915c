// single_batch_meta_test.cc: a write batch keeps the table's change count,
// its last record id and its last physical key in memory and writes the
// first two once at its end; what the file holds after the batch must be
// what one write at a time would have left: no record id given twice (a
// delete of the newest record inside the batch, then an add), records
// appended after an insert before the current record still last, the
// change count moved by every write of a committed batch and by none of a
// rolled back one.
#include "older_layout.h"
#include "single_fixture.h"
#include "stored_table.h"

namespace engine_test {
namespace {

struct MetaCase {
  const char *label;
  bool keyed;
};

class single_batch_meta : public EngineTest, public ::testing::WithParamInterface<MetaCase> {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_EQ(createTable("t", kNameAge), 0);
    if (GetParam().keyed) {
      ASSERT_EQ(addKey("t", 1), 0);
    }
    table_ = openTable("t");
    buffer_ = openBuffer(table_);
  }

  int64_t fileInteger(const char *sql) const { return storedInteger(path("t"), sql); }
  int64_t changes() const { return fileInteger("SELECT value FROM te_meta WHERE key = 'changes'"); }
  int64_t lastId() const { return fileInteger("SELECT value FROM te_meta WHERE key = 'last_id'"); }
  int64_t highestId() const { return fileInteger("SELECT max(id) FROM te_records"); }

  void begin() {
    ASSERT_EQ(te_table_lock(table_, TE_LOCK_FULL), 0);
    ASSERT_EQ(te_batch_begin(table_), 0);
  }
  void end(bool commit) {
    ASSERT_EQ(te_batch_end(table_, commit ? 1 : 0), 0);
    ASSERT_EQ(te_table_unlock(table_, TE_LOCK_FULL), 0);
  }

  uint16_t table_ = 0;
  uint16_t buffer_ = 0;
};

TEST_P(single_batch_meta, TheFileHoldsWhatOneWriteAtATimeWouldHaveLeft) {
  ASSERT_EQ(addRow(table_, buffer_, "a", 1), 0);
  const int64_t before = changes();

  // The newest record deleted inside the batch: the add after it takes a
  // new id, not the deleted one's.
  ASSERT_NO_FATAL_FAILURE(begin());
  ASSERT_EQ(addRow(table_, buffer_, "b", 2), 0);
  ASSERT_EQ(te_record_delete(table_), 0);
  ASSERT_EQ(addRow(table_, buffer_, "c", 3), 0);
  ASSERT_EQ(addRow(table_, buffer_, "d", 4), 0);
  ASSERT_EQ(te_record_delete(table_), 0);
  ASSERT_EQ(addRow(table_, buffer_, "e", 5), 0);
  if (GetParam().keyed) {
    ASSERT_EQ(addRow(table_, buffer_, "a", 6), 97);  // refused: counts nothing
  }
  // Before e (unkeyed; by key when keyed), then appended after all.
  ASSERT_EQ(te_buffer_empty(buffer_), 0);
  ASSERT_EQ(te_put_alpha(buffer_, 1, "x"), 0);
  ASSERT_EQ(te_record_insert(table_, buffer_), 0);
  ASSERT_EQ(addRow(table_, buffer_, "y", 7), 0);
  ASSERT_NO_FATAL_FAILURE(end(true));
  EXPECT_EQ(highestId(), 7);  // a 1, b 2, c 3, d 4, e 5, x 6, y 7
  EXPECT_EQ(lastId(), 7);
  EXPECT_EQ(changes(), before + 8);
  EXPECT_EQ(allTexts(table_, buffer_), GetParam().keyed
                                           ? (std::vector<std::string>{"a", "c", "e", "x", "y"})
                                           : (std::vector<std::string>{"a", "c", "x", "e", "y"}));

  // A rolled back batch leaves both as they were.
  ASSERT_NO_FATAL_FAILURE(begin());
  ASSERT_EQ(addRow(table_, buffer_, "f", 7), 0);
  ASSERT_EQ(te_record_delete(table_), 0);
  ASSERT_NO_FATAL_FAILURE(end(false));
  EXPECT_EQ(lastId(), 7);
  EXPECT_EQ(changes(), before + 8);

  // Outside any batch every write goes on from there.
  ASSERT_EQ(addRow(table_, buffer_, "g", 8), 0);
  EXPECT_EQ(highestId(), 8);
  EXPECT_EQ(lastId(), 8);
  EXPECT_EQ(changes(), before + 9);
}

INSTANTIATE_TEST_SUITE_P(Tables, single_batch_meta,
                         ::testing::Values(MetaCase{"Keyed", true}, MetaCase{"Unkeyed", false}),
                         [](const auto &info) { return std::string(info.param.label); });

}  // namespace
}  // namespace engine_test
