// record_writes_test.cc: PDXWRITE under the scripted engine: every row of
// its table of writes, the save step, and the failures that keep a lock.
#include "records_fixture.h"

namespace zt::testing {
namespace {

// The calls of putRecordFields for the image "JONES" (other fields zero).
const Calls kPutCalls = {"21(2)",       "27(2,1,JONES)", "24(2,2,0)",
                         "45(0,0,0,&)", "28(2,3,0)",     "25(2,4,0)"};

// Joins call groups in order, so kPutCalls can stand in the middle of an expected log.
Calls join(std::initializer_list<Calls> parts) {
  Calls all;
  for (const Calls &part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Each test starts with saving switched on and an image holding JONES, so a missing save call (63)
// is a decision of PDXWRITE and not a default.
class WritesTest : public RecordsTest {
 protected:
  WritesTest() {
    session().saveAfterWrite = 1;
    record_.setText(1, "JONES");
  }
  Image record_ = image();
};

TEST_F(WritesTest, LockedUpdateReturnsToTheLockedRecordAndReleasesIt) {
  state_.recordLock = 3;
  EXPECT_EQ(PDXWRITE(&table_, 9, record_.data()), nullptr);
  // The held lock decides the target: call 72 returns to the locked record and position 9 is not
  // used. The save comes last, after the lock is released.
  EXPECT_EQ(engine_.calls(), join({{"72(1,3)"}, kPutCalls, {"18(1,2)", "70(1,3)", "63()"}}));
  EXPECT_EQ(state_.recordLock, 0);
  EXPECT_EQ(traced(),
            "T: Rec Write 'CUSTOMER' 9 'JONES'\r\nT: Rec Unlock 'CUSTOMER'\r\n"
            "T: Db Free 'CUSTOMER'\r\n");
}

TEST_F(WritesTest, NewRecordMakesNoSaveStep) {
  EXPECT_EQ(PDXWRITE(&table_, -3, record_.data()), nullptr);
  // Position -3 adds the record without a move, and no save follows although saveAfterWrite is
  // set.
  EXPECT_EQ(engine_.calls(), join({kPutCalls, {"16(1,2)"}}));
  EXPECT_EQ(traced(), "T: Rec Write 'CUSTOMER' -3 'JONES'\r\n");
}

TEST_F(WritesTest, WriteByNumberActsOnTheMovesResult) {
  struct Case {
    int16_t moved;
    const char *store;
  };
  // The move's result picks the store call. Success (0) replaces with 18, codes 31 and 105 add
  // with 16, and 50, a record deleted by another user, uses 17.
  for (const Case &c :
       {Case{0, "18(1,2)"}, Case{31, "16(1,2)"}, Case{105, "16(1,2)"}, Case{50, "17(1,2)"}}) {
    SCOPED_TRACE(c.moved);
    engine_.on(EngineOp::GotoNumber, fail(c.moved));
    EXPECT_EQ(PDXWRITE(&table_, 9, record_.data()), nullptr);
    EXPECT_EQ(engine_.calls(), join({{"36(1,9)"}, kPutCalls, {c.store, "63()"}}));
    engine_.clearCalls();
  }
}

TEST_F(WritesTest, OtherMoveResultsAreReportedAndNothingIsWritten) {
  engine_.on(EngineOp::GotoNumber, fail(9));
  engine_.on(EngineOp::LockHolder, withText("USER2"));
  EXPECT_STREQ(PDXWRITE(&table_, 9, record_.data()), "PDX:'CUSTOMER': Record is locked by USER2");
  // Any result outside that table stops the write before the buffer is touched; the second call
  // just fetches the holder's name for the message.
  EXPECT_EQ(engine_.calls(), (Calls{"36(1,9)", "76(80,&)"}));
  EXPECT_EQ(session().lastResult, 9);
}

TEST_F(WritesTest, NoSaveStepWithoutSaveAfterWrite) {
  session().saveAfterWrite = 0;
  EXPECT_EQ(PDXWRITE(&table_, 9, record_.data()), nullptr);
  EXPECT_EQ(engine_.calls().back(), "18(1,2)");
  state_.recordLock = 3;
  engine_.clearCalls();
  EXPECT_EQ(PDXWRITE(&table_, 9, record_.data()), nullptr);
  EXPECT_EQ(engine_.calls().back(), "70(1,3)");
}

TEST_F(WritesTest, SaveFailureIsReported) {
  engine_.on(EngineOp::Save, fail(41));
  EXPECT_STREQ(PDXWRITE(&table_, 9, record_.data()),
               "PDX:'CUSTOMER': Not enough disk space to complete operation");
  // The record was already stored when the save failed, so an error from PDXWRITE does not prove
  // that nothing was written.
  EXPECT_EQ(engine_.calls().back(), "63()");
}

TEST_F(WritesTest, SingleUserNeverTakesTheLockedPath) {
  session().singleUser = 1;
  state_.recordLock = 3;
  EXPECT_EQ(PDXWRITE(&table_, 9, record_.data()), nullptr);
  // A leftover lock handle is ignored in single-user mode: the write goes by number 9 and the
  // handle stays as it was.
  EXPECT_EQ(engine_.calls(), join({{"36(1,9)"}, kPutCalls, {"18(1,2)", "63()"}}));
  EXPECT_EQ(state_.recordLock, 3);
}

TEST_F(WritesTest, LockedUpdateFailuresKeepTheLock) {
  state_.recordLock = 3;
  struct Case {
    EngineOp failing;
    size_t calls;
  };
  // The counts show where each failure stops: 72 is call 1, emptying is call 2, the six put calls
  // end at 7, the replace is call 8 and the unlock call 9. Each round expects the earlier steps to
  // succeed again.
  for (const Case &c : {Case{EngineOp::GotoLocked, 1}, Case{EngineOp::BufferEmpty, 2},
                        Case{EngineOp::RecordReplace, 8}, Case{EngineOp::RecordUnlock, 9}}) {
    SCOPED_TRACE(static_cast<int>(c.failing));
    engine_.on(c.failing, fail(104));
    EXPECT_STREQ(PDXWRITE(&table_, 9, record_.data()), "PDX:'CUSTOMER': Invalid record handle");
    EXPECT_EQ(engine_.callCount(), c.calls);  // and no save step
    EXPECT_EQ(state_.recordLock, 3);
    engine_.clearCalls();
  }
}

TEST_F(WritesTest, FailedStoreIsReportedWithoutSaveStep) {
  // Both routes to an add are covered: -3 adds directly, and 9 does so after the move reports 31.
  for (int32_t position : {-3, 9}) {
    SCOPED_TRACE(position);
    if (position != -3) engine_.on(EngineOp::GotoNumber, fail(31));  // so it adds
    engine_.on(EngineOp::RecordAdd, fail(97));
    EXPECT_STREQ(PDXWRITE(&table_, position, record_.data()), "PDX:'CUSTOMER': Key violation");
    EXPECT_EQ(engine_.calls().back(), "16(1,2)");
    engine_.reset();
  }
}

TEST_F(WritesTest, NullRecordIsRefusedBeforeAnyEngineCall) {
  EXPECT_STREQ(PDXWRITE(&table_, 9, nullptr), "PDX:'CUSTOMER': Invalid argument");
  EXPECT_TRUE(engine_.calls().empty());
  EXPECT_EQ(session().lastResult, 33);
  // A null image is traced as an empty text, and the trace line comes before the refusal.
  EXPECT_EQ(traced(),
            "T: Rec Write 'CUSTOMER' 9 ''\r\nT: Error 'PDX:'CUSTOMER': Invalid argument'\r\n");
}

TEST_F(WritesTest, TableNotOpen) {
  table_.databasePointer = nullptr;
  EXPECT_STREQ(PDXWRITE(&table_, 9, record_.data()), "NULL Table Handle");
  EXPECT_TRUE(engine_.calls().empty());
  // The image holds JONES, yet the trace shows an empty text: the field layout comes from the
  // table state, which is not there.
  EXPECT_EQ(traced(), "T: Rec Write 'CUSTOMER' 9 ''\r\n");
}

}  // namespace
}  // namespace zt::testing
