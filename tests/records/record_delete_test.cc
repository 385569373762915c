// record_delete_test.cc: PDXDELETE under the scripted engine: single user,
// with and without a held record lock, the refusals, and the memo drop.
#include "records_fixture.h"

namespace zt::testing {
namespace {

// Follows a delete call by call through the engine log. In shared use it refreshes, then either
// takes a guard, moves to the record, locks it and drops the guard, or returns to a lock already
// held; memo blobs are dropped before the record itself. Single-user mode goes straight to the
// drops. The table state carries the outcome: recordLock is cleared on success, and recordDeleted
// tells later reads that the position has already moved on.
class DeleteTest : public RecordsTest {
 protected:
  DeleteTest() { session().guardLocks = 1; }
};

TEST_F(DeleteTest, SingleUserDeletesTheCurrentRecord) {
  session().singleUser = 1;
  state_.recordLock = 3;
  EXPECT_EQ(PDXDELETE(&table_, 7), nullptr);
  // There is no move to record 7: in this mode the number reaches only the trace, and the record
  // the engine stands on is deleted.
  EXPECT_EQ(engine_.calls(), (Calls{"91(2,5)", "41(1)"}));
  EXPECT_EQ(state_.recordDeleted, 1);
  EXPECT_EQ(state_.recordLock, 3);  // single-user locks are none of its business
  EXPECT_EQ(traced(), "T: Rec Delete 'CUSTOMER' 7\r\nT: Db Free 'CUSTOMER'\r\n");
}

TEST_F(DeleteTest, WithoutALockItLocksTheRecordUnderTheGuardFirst) {
  EXPECT_EQ(PDXDELETE(&table_, 7), nullptr);
  // 67 and 68 are the guard around the move and the record lock. From 68 on, the record lock alone
  // covers the drop and the delete.
  EXPECT_EQ(engine_.calls(),
            (Calls{"73(1,&)", "67(1,3)", "36(1,7)", "69(1,&)", "68(1,3)", "91(2,5)", "41(1)"}));
  // The lock taken by 69 is forgotten without an unlock call once the delete has succeeded.
  EXPECT_EQ(state_.recordLock, 0);
  EXPECT_EQ(state_.recordDeleted, 1);
}

TEST_F(DeleteTest, WithoutGuardLocksNoGuard) {
  session().guardLocks = 0;
  EXPECT_EQ(PDXDELETE(&table_, 7), nullptr);
  EXPECT_EQ(engine_.calls(), (Calls{"73(1,&)", "36(1,7)", "69(1,&)", "91(2,5)", "41(1)"}));
}

TEST_F(DeleteTest, UnderAHeldLockItReturnsToTheLockedRecord) {
  state_.recordLock = 3;
  Image record = image();
  char *text = memoBlock("memo");
  record.setMemo(5, text);
  state_.memoRecord = record.data();
  EXPECT_EQ(PDXDELETE(&table_, 7), nullptr);
  // The held lock handle 3 picks the record, so neither the guard nor a move by number appears.
  EXPECT_EQ(engine_.calls(), (Calls{"73(1,&)", "72(1,3)", "91(2,5)", "41(1)"}));
  EXPECT_EQ(state_.recordLock, 0);
  EXPECT_EQ(record.memo(5), nullptr);
  EXPECT_FALSE(releaseIfLive(text));
}

TEST_F(DeleteTest, LockThatEndedIsReportedAndNothingDeleted) {
  state_.recordLock = 3;
  engine_.on(EngineOp::GotoLocked, fail(110));
  EXPECT_STREQ(PDXDELETE(&table_, 7), "PDX:'CUSTOMER': Invalid lock handle");
  EXPECT_EQ(engine_.calls(), (Calls{"73(1,&)", "72(1,3)"}));
  EXPECT_EQ(state_.recordDeleted, 0);
}

TEST_F(DeleteTest, RefusedLockReleasesTheGuardAndDeletesNothing) {
  engine_.on(EngineOp::RecordLock, fail(9));
  engine_.on(EngineOp::LockHolder, withText("USER2"));
  EXPECT_STREQ(PDXDELETE(&table_, 7), "PDX:'CUSTOMER': Record is locked by USER2");
  // The guard is released before the holder's name is asked for, so it is not kept during error
  // reporting.
  EXPECT_EQ(engine_.calls(),
            (Calls{"73(1,&)", "67(1,3)", "36(1,7)", "69(1,&)", "68(1,3)", "76(80,&)"}));
  EXPECT_EQ(state_.recordLock, 0);
  EXPECT_EQ(state_.recordDeleted, 0);
}

TEST_F(DeleteTest, FailedMoveReleasesTheGuard) {
  engine_.on(EngineOp::GotoNumber, fail(31));
  EXPECT_STREQ(PDXDELETE(&table_, 70), "PDX:'CUSTOMER': Argument is out of range");
  EXPECT_EQ(engine_.calls(), (Calls{"73(1,&)", "67(1,3)", "36(1,70)", "68(1,3)"}));
}

TEST_F(DeleteTest, RefusedGuardLockIsReported) {
  engine_.on(EngineOp::TableLock, fail(119));
  EXPECT_NE(PDXDELETE(&table_, 7), nullptr);
  // A guard that was never obtained is not released: no 68 follows, only the query for the holder.
  EXPECT_EQ(engine_.calls(), (Calls{"73(1,&)", "67(1,3)", "76(80,&)"}));
}

TEST_F(DeleteTest, RefreshBelowTwoOnly) {
  // A successful delete leaves recordLock at 0, so each round takes the same path and only the
  // refresh varies.
  for (int16_t mode : {-1, 0, 1, 2, 3}) {
    SCOPED_TRACE(mode);
    session().refreshMode = mode;
    EXPECT_EQ(PDXDELETE(&table_, 7), nullptr);
    EXPECT_EQ(engine_.calls().front() == "73(1,&)", mode < 2);
    engine_.clearCalls();
  }
}

// A lock this delete placed itself is released again when the delete then
// fails, so that the caller's next write cannot take it for its own; a
// lock the caller held before the call stays.
TEST_F(DeleteTest, FailuresAfterTheLockReleaseALockOfItsOwnAndKeepTheCallers) {
  struct Case {
    EngineOp failing;
    int16_t heldBefore;
    Calls tail;  // the calls from the failing one on
    int16_t lockAfter;
  };
  // Both kinds of lock carry handle 3, so the unlock call 70 and the remaining recordLock tell
  // them apart. If the blob drop fails with no lock held before, the log ends in 91, 70 and the
  // handle goes back to 0; with one held, it ends in 91 and stays 3.
  for (const Case &c : {Case{EngineOp::BlobDrop, 0, {"91(2,5)", "70(1,3)"}, 0},
                        Case{EngineOp::RecordDelete, 0, {"41(1)", "70(1,3)"}, 0},
                        Case{EngineOp::BlobDrop, 3, {"91(2,5)"}, 3},
                        Case{EngineOp::RecordDelete, 3, {"41(1)"}, 3}}) {
    SCOPED_TRACE(c.tail.front() + " lock held before: " + std::to_string(c.heldBefore));
    state_.recordLock = c.heldBefore;
    session().lastResult = 0;
    engine_.on(c.failing, fail(50));
    EXPECT_STREQ(PDXDELETE(&table_, 7), "PDX:'CUSTOMER': Another user deleted record");
    const Calls calls = engine_.calls();
    ASSERT_GE(calls.size(), c.tail.size());
    // Only the end is compared, since the calls leading up to it differ between the two ways of
    // getting the lock. The size check above keeps the iterator from going before the start.
    EXPECT_EQ(Calls(calls.end() - static_cast<long>(c.tail.size()), calls.end()), c.tail);
    EXPECT_EQ(state_.recordLock, c.lockAfter);
    EXPECT_EQ(state_.recordDeleted, 0);
    EXPECT_EQ(session().lastResult, 50) << "the release's result is dropped";
    engine_.reset();
  }
}

TEST_F(DeleteTest, FailedMemoReleaseKeepsTheRecord) {
  struct Case {
    int16_t heldBefore;
    Calls tail;
    int16_t lockAfter;
  };
  // The memo texts are released between the blob drop and the record delete, so a refused release
  // shows 91 but never 41. With a lock held before, the last two calls are the return to it and
  // the drop.
  for (const Case &c : {Case{0, {"91(2,5)", "70(1,3)"}, 0}, Case{3, {"72(1,3)", "91(2,5)"}, 3}}) {
    SCOPED_TRACE(c.heldBefore);
    state_.recordLock = c.heldBefore;
    Image record = image();
    char notABlock[2] = "x";
    record.setMemo(5, notABlock);
    state_.memoRecord = record.data();
    EXPECT_STREQ(PDXDELETE(&table_, 7), "Free BLOB Memory Error");
    const Calls calls = engine_.calls();
    EXPECT_EQ(Calls(calls.end() - 2, calls.end()), c.tail);
    EXPECT_EQ(state_.recordLock, c.lockAfter);
    // The image dies at the end of this round, so the table must not keep pointing at it.
    state_.memoRecord = nullptr;
    engine_.clearCalls();
  }
}

TEST_F(DeleteTest, TableNotOpen) {
  table_.databasePointer = nullptr;
  EXPECT_STREQ(PDXDELETE(&table_, 7), "NULL Table Handle");
  EXPECT_TRUE(engine_.calls().empty());
}

TEST_F(DeleteTest, RecordDeletedAcrossTheReads) {
  session().singleUser = 1;
  Image record = image();
  ASSERT_EQ(PDXDELETE(&table_, 7), nullptr);
  engine_.clearCalls();
  EXPECT_EQ(PDXFLDREAD(&table_, -1, nullptr, record.data(), 0, 0, 1), nullptr);
  EXPECT_EQ(engine_.calls().front(), "47(1,2,1,1)");  // next match; the flag stays
  EXPECT_EQ(state_.recordDeleted, 1);
  engine_.clearCalls();
  EXPECT_EQ(PDXIDXREAD(&table_, -1, nullptr, record.data(), 0, 0, 1), nullptr);
  EXPECT_EQ(engine_.calls().front(), "46(1,2,1,0)");  // first match; the flag is used up
  EXPECT_EQ(state_.recordDeleted, 0);
  // The index read used up the flag, so a second delete is needed to set it for the read by
  // position.
  ASSERT_EQ(PDXDELETE(&table_, 7), nullptr);
  engine_.clearCalls();
  EXPECT_EQ(PDXREAD(&table_, 0, record.data(), 0, 1), nullptr);
  // The flag makes this read take the current record, since the delete has already moved the
  // engine to the following one. The next read finds the flag used up and steps on with 39.
  EXPECT_EQ(engine_.calls()[1], "23(1,2)");  // stays on the record that followed
  engine_.clearCalls();
  EXPECT_EQ(PDXREAD(&table_, 0, record.data(), 0, 1), nullptr);
  EXPECT_EQ(engine_.calls()[1], "39(1)");
}

class DeleteWithoutMemosTest : public RecordsTest {
 protected:
  DeleteWithoutMemosTest() : RecordsTest({"A10", "S", "N"}) {}
};

TEST_F(DeleteWithoutMemosTest, MakesNoMemoDrop) {
  session().singleUser = 1;
  EXPECT_EQ(PDXDELETE(&table_, 1), nullptr);
  EXPECT_EQ(engine_.calls(), (Calls{"41(1)"}));
}

class DeleteTwoMemosTest : public RecordsTest {
 protected:
  // A lowercase m counts as a memo field just like M. The short between them is skipped, so the
  // drops name fields 1 and 3.
  DeleteTwoMemosTest() : RecordsTest({"m4", "S", "M9"}) {}
};

TEST_F(DeleteTwoMemosTest, DropsEveryMemoFieldInOrder) {
  session().singleUser = 1;
  EXPECT_EQ(PDXDELETE(&table_, 1), nullptr);
  EXPECT_EQ(engine_.calls(), (Calls{"91(2,1)", "91(2,3)", "41(1)"}));
}

}  // namespace
}  // namespace zt::testing
