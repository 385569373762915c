// memo_free_test.cc: PDXFREE: releasing the memo texts of the remembered
// record, and the tables with nothing to release or not open.
#include "records_fixture.h"

namespace zt::testing {
namespace {

// Two memo fields around a short, so the walk must pass every kind.
class MemoFreeTest : public RecordsTest {
 protected:
  MemoFreeTest() : RecordsTest({"M5", "S", "X", "M3"}) {}
};

TEST_F(MemoFreeTest, ReleasesEveryTextOfTheRememberedRecordOnce) {
  Image record = image();
  char *first = memoBlock("first text");
  char *second = memoBlock("second");
  record.setMemo(1, first);
  record.setMemo(4, second);
  state_.memoRecord = record.data();
  EXPECT_EQ(PDXFREE(&table_), nullptr);
  EXPECT_EQ(record.memo(1), nullptr);
  EXPECT_EQ(record.memo(4), nullptr);
  EXPECT_FALSE(releaseIfLive(first));
  EXPECT_FALSE(releaseIfLive(second));
  EXPECT_EQ(PDXFREE(&table_), nullptr);  // nothing left to release
  EXPECT_EQ(state_.memoRecord, record.data());
  EXPECT_EQ(traced(), "T: Db Free 'CUSTOMER'\r\nT: Db Free 'CUSTOMER'\r\n");
  EXPECT_TRUE(engine_.calls().empty());
}

TEST_F(MemoFreeTest, FreshTableHasNothingToRelease) {
  session().lastResult = 97;
  EXPECT_EQ(PDXFREE(&table_), nullptr);
  EXPECT_EQ(traced(), "T: Db Free 'CUSTOMER'\r\n");
  EXPECT_EQ(session().lastResult, 97);
}

TEST_F(MemoFreeTest, TableNotOpenIsRefused) {
  table_.databasePointer = nullptr;
  EXPECT_STREQ(PDXFREE(&table_), "NULL Table Handle");
  EXPECT_EQ(traced(), "T: Db Free 'CUSTOMER'\r\n");
  EXPECT_STREQ(PDXFREE(nullptr), "NULL Table Handle");
}

TEST_F(MemoFreeTest, RefusedBlockStopsTheWalk) {
  Image record = image();
  char notABlock[4] = "abc";
  char *second = memoBlock("second");
  record.setMemo(1, notABlock);
  record.setMemo(4, second);
  state_.memoRecord = record.data();
  EXPECT_STREQ(PDXFREE(&table_), "Free BLOB Memory Error");
  EXPECT_EQ(boxes_.messages(), (std::vector<std::string>{"Free Memory Error"}));
  EXPECT_EQ(record.memo(1), notABlock);
  EXPECT_EQ(record.memo(4), second);
  EXPECT_TRUE(releaseIfLive(second));
}

}  // namespace
}  // namespace zt::testing
