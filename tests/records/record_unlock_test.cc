// record_unlock_test.cc: PDXRECUNLOCK under the scripted engine.
#include "records_fixture.h"

namespace zt::testing {
namespace {

// Tests the release of a record lock, starting each time with handle 3 held. PDXRECUNLOCK first
// frees the memo texts of the image in memoRecord, then releases the lock in the engine, and
// clears the handle only if both succeed. A failure at either step leaves the lock in place, so
// the call can be repeated.
class UnlockTest : public RecordsTest {
 protected:
  UnlockTest() { state_.recordLock = 3; }
};

TEST_F(UnlockTest, ReleasesMemoTextsThenTheLock) {
  Image record = image();
  char *text = memoBlock("memo");
  record.setMemo(5, text);
  state_.memoRecord = record.data();
  EXPECT_EQ(PDXRECUNLOCK(&table_), nullptr);
  EXPECT_EQ(engine_.calls(), (Calls{"70(1,3)"}));
  EXPECT_EQ(state_.recordLock, 0);
  EXPECT_EQ(record.memo(5), nullptr);
  // The block is no longer live, so the unlock freed it as well as clearing the image's pointer.
  EXPECT_FALSE(releaseIfLive(text));
  EXPECT_EQ(traced(), "T: Rec Unlock 'CUSTOMER'\r\nT: Db Free 'CUSTOMER'\r\n");
  EXPECT_STREQ(PDXRECUNLOCK(&table_), "Record not locked");
}

TEST_F(UnlockTest, SingleUserDoesNothing) {
  session().singleUser = 1;
  // This succeeds without a trace line and leaves the stored handle alone.
  EXPECT_EQ(PDXRECUNLOCK(&table_), nullptr);
  EXPECT_TRUE(engine_.calls().empty());
  EXPECT_EQ(traced(), "");
  EXPECT_EQ(state_.recordLock, 3);
}

TEST_F(UnlockTest, RefusedReleaseKeepsTheLock) {
  engine_.on(EngineOp::RecordUnlock, fail(110));
  EXPECT_STREQ(PDXRECUNLOCK(&table_), "PDX:'CUSTOMER': Invalid lock handle");
  EXPECT_EQ(state_.recordLock, 3);
  EXPECT_EQ(session().lastResult, 110);
}

TEST_F(UnlockTest, FailedMemoReleaseKeepsTheLock) {
  Image record = image();
  char notABlock[2] = "x";
  record.setMemo(5, notABlock);
  state_.memoRecord = record.data();
  EXPECT_STREQ(PDXRECUNLOCK(&table_), "Free BLOB Memory Error");
  // A stack array is not a ZAMALLOC block, so freeing it fails before the engine is asked to
  // unlock.
  EXPECT_TRUE(engine_.calls().empty());
  EXPECT_EQ(state_.recordLock, 3);
}

TEST_F(UnlockTest, TableNotOpen) {
  table_.databasePointer = nullptr;
  EXPECT_STREQ(PDXRECUNLOCK(&table_), "NULL Table Handle");
  EXPECT_EQ(traced(), "T: Rec Unlock 'CUSTOMER'\r\n");
}

}  // namespace
}  // namespace zt::testing
