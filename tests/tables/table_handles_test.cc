// table_handles_test.cc: PDXCLOSE, PDXLOCK, PDXUNLOCK, PDXNORECS, PDXREFRESH
// and PDXCHANGED on an open table of the scripted engine, and on tables
// that are not open.
#include <algorithm>
#include <functional>

#include "tables_fixture.h"

namespace zt::testing {
namespace {

// Runs the operations that need an open table, on one whose table handle is 1 and whose buffer
// handle is 2 in the recorded calls. The state's tableLock ties them together: it holds the code
// of the granted table lock, or 0 for none. PDXLOCK sets it, PDXUNLOCK and PDXCLOSE release what
// it names, and PDXREFRESH skips the engine while it is set. The last test uses the plain
// TablesTest fixture because it needs a table that was never opened.
class HandlesTest : public TablesTest {
 protected:
  HandlesTest() { openOrders(); }
};

TEST_F(HandlesTest, CloseClosesBufferThenTableAndFreesTheState) {
  EXPECT_EQ(PDXCLOSE(&table_), nullptr);
  EXPECT_EQ(engine_.calls(), (Calls{"20(2)", "9(1)"}));
  // A null pointer is what marks the table as closed; the last test shows how the operations then
  // answer.
  EXPECT_EQ(pointer(), nullptr);
  EXPECT_EQ(traced(), "T: Db Close 'ORDERS'\r\n");
}

TEST_F(HandlesTest, CloseReleasesAHeldTableLockFirst) {
  state().tableLock = 2;
  EXPECT_EQ(PDXCLOSE(&table_), nullptr);
  // The order matters: the lock release needs table handle 1, which 9 closes last. The release
  // traces its own unlock line after the close line.
  EXPECT_EQ(engine_.calls(), (Calls{"68(1,2)", "20(2)", "9(1)"}));
  EXPECT_EQ(traced(), "T: Db Close 'ORDERS'\r\nT: Db Unlock 'ORDERS'\r\n");
}

TEST_F(HandlesTest, CloseWhoseLockReleaseFailsKeepsTheTableOpen) {
  state().tableLock = 2;
  DatabasePointer *before = table_.databasePointer;
  engine_.on(EngineOp::TableUnlock, fail(119));
  // Result 119 leads to a second engine call, 76, which asks who holds the lock so that the text
  // can name USER2.
  engine_.on(EngineOp::LockHolder, withText("USER2"));
  EXPECT_STREQ(PDXCLOSE(&table_), "PDX:'ORDERS': Table is locked by USER2");
  EXPECT_EQ(engine_.calls(), (Calls{"68(1,2)", "76(80,&)"}));
  // Nothing was closed, so the state and its lock code must stay as they were for a later close to
  // work with.
  EXPECT_EQ(pointer(), before);
  EXPECT_EQ(state().tableLock, 2);
  EXPECT_EQ(session().lastResult, 119);
  EXPECT_EQ(traced(),
            "T: Db Close 'ORDERS'\r\nT: Db Unlock 'ORDERS'\r\n"
            "T: Error 'PDX:'ORDERS': Table is locked by USER2'\r\n");
}

TEST_F(HandlesTest, CloseStopsAtTheFirstFailingClose) {
  struct Case {
    EngineOp failing;
    Calls calls;
  };
  // After the first round's failure the table is still open, so the second round closes it from
  // the start again: 20 succeeds this time and 9 fails.
  for (const Case &c :
       {Case{EngineOp::BufferClose, {"20(2)"}}, Case{EngineOp::TableClose, {"20(2)", "9(1)"}}}) {
    SCOPED_TRACE(c.calls.back());
    engine_.on(c.failing, fail(104));
    EXPECT_STREQ(PDXCLOSE(&table_), "PDX:'ORDERS': Invalid record handle");
    EXPECT_EQ(engine_.calls(), c.calls);
    EXPECT_NE(pointer(), nullptr);
    engine_.clearCalls();
  }
}

TEST_F(HandlesTest, LockAsksForTheGivenCodeAndRecordsIt) {
  EXPECT_EQ(PDXLOCK(&table_, 3), nullptr);
  EXPECT_EQ(engine_.calls(), (Calls{"67(1,3)"}));
  EXPECT_EQ(state().tableLock, 3);
  EXPECT_EQ(traced(), "T: Db Lock 'ORDERS' 3\r\n");
}

// Once the new grant is in, the grant held before is released: the table
// holds one table lock of its own.
TEST_F(HandlesTest, LockWithAnotherCodeAsksAgainForTheLockHeld) {
  struct Case {
    int16_t held, given;
    Calls calls;
  };
  // The codes 7, 0 and -1 are not passed on; the held code is asked for in their place. With 4
  // held and 0 given, the engine grants 4 a second time and one of the two grants is released, so
  // one remains. With nothing held, code 0 goes to the engine and there is nothing to release.
  for (const Case &c : {Case{0, 7, {"67(1,0)"}}, Case{4, 0, {"67(1,4)", "68(1,4)"}},
                        Case{2, -1, {"67(1,2)", "68(1,2)"}}}) {
    SCOPED_TRACE(c.calls.front());
    state().tableLock = c.held;
    EXPECT_EQ(PDXLOCK(&table_, c.given), nullptr);
    EXPECT_EQ(engine_.calls(), c.calls);
    EXPECT_EQ(state().tableLock, c.held);
    engine_.clearCalls();
  }
}

TEST_F(HandlesTest, SecondLockReleasesTheFirstOnceGranted) {
  struct Case {
    const char *name;
    int releaseResult;  // the earlier grant's release: its result is dropped
  };
  for (const Case &c : {Case{"released", 0}, Case{"release refused", 109}}) {
    SCOPED_TRACE(c.name);
    state().tableLock = 1;
    session().lastResult = 0;
    // No answer is scripted for the successful round, so the double's default success applies.
    if (c.releaseResult)
      engine_.on(EngineOp::TableUnlock, fail(static_cast<int16_t>(c.releaseResult)));
    EXPECT_EQ(PDXLOCK(&table_, 2), nullptr);
    // The new lock is asked for before the old one is released, so the table is not left without a
    // lock in between.
    EXPECT_EQ(engine_.calls(), (Calls{"67(1,2)", "68(1,1)"}));
    EXPECT_EQ(state().tableLock, 2);
    // In the second round the release fails with 109, yet the lock call still succeeds and leaves
    // no trace of that result.
    EXPECT_EQ(session().lastResult, 0);
    engine_.reset();
  }
}

TEST_F(HandlesTest, RefusedSecondLockKeepsTheFirst) {
  state().tableLock = 1;
  engine_.on(EngineOp::TableLock, fail(119));
  EXPECT_NE(PDXLOCK(&table_, 2), nullptr);
  const Calls calls = engine_.calls();
  // Only the first call is fixed here, because a refusal with 119 can bring a further call that
  // asks for the holder's name.
  EXPECT_EQ(calls.front(), "67(1,2)");
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "68(1,1)"), 0) << "the first lock stays";
  EXPECT_EQ(state().tableLock, 1);
}

TEST_F(HandlesTest, RefusedLockKeepsTheLockHeldBefore) {
  engine_.on(EngineOp::TableLock, fail(106));
  EXPECT_STREQ(PDXLOCK(&table_, 7), "PDX:'ORDERS': Invalid lock code");
  EXPECT_EQ(engine_.calls(), (Calls{"67(1,0)"}));
  EXPECT_EQ(state().tableLock, 0);
  EXPECT_EQ(session().lastResult, 106);
  EXPECT_EQ(traced(), "T: Db Lock 'ORDERS' 7\r\nT: Error 'PDX:'ORDERS': Invalid lock code'\r\n");
  // The close below shows what a refused lock leaves behind: tableLock is still 0, so no 68
  // precedes the two closes.
  engine_.clearCalls();
  EXPECT_EQ(PDXCLOSE(&table_), nullptr);
  EXPECT_EQ(engine_.calls(), (Calls{"20(2)", "9(1)"})) << "no release of a lock never granted";
}

TEST_F(HandlesTest, UnlockReleasesTheLockHeld) {
  state().tableLock = 4;
  EXPECT_EQ(PDXUNLOCK(&table_), nullptr);
  EXPECT_EQ(engine_.calls(), (Calls{"68(1,4)"}));
  EXPECT_EQ(state().tableLock, 0);
  EXPECT_EQ(traced(), "T: Db Unlock 'ORDERS'\r\n");
}

// A tableLock of 0 makes the unlock succeed with its trace line alone.
TEST_F(HandlesTest, UnlockWithoutALockAsksTheEngineNothing) {
  EXPECT_EQ(PDXUNLOCK(&table_), nullptr);
  EXPECT_TRUE(engine_.calls().empty());
  EXPECT_EQ(traced(), "T: Db Unlock 'ORDERS'\r\n");
}

TEST_F(HandlesTest, RefusedUnlockKeepsTheLock) {
  state().tableLock = 1;
  engine_.on(EngineOp::TableUnlock, fail(109));
  EXPECT_STREQ(PDXUNLOCK(&table_), "PDX:'ORDERS': Invalid unlock");
  // Clearing the code after a failed release would make a later close skip a lock the engine still
  // holds.
  EXPECT_EQ(state().tableLock, 1);
}

TEST_F(HandlesTest, LockSettingsSwitchLockAndUnlockOff) {
  struct Case {
    int16_t singleUser, tableLocking;
  };
  // Either setting is enough on its own: the first round has single-user mode on with table
  // locking on, the second has both off.
  for (const Case &c : {Case{1, 1}, Case{0, 0}}) {
    SCOPED_TRACE(c.singleUser);
    session().singleUser = c.singleUser;
    session().tableLocking = c.tableLocking;
    state().tableLock = 2;
    EXPECT_EQ(PDXLOCK(&table_, 1), nullptr);
    EXPECT_EQ(PDXUNLOCK(&table_), nullptr);
    // With locking in force a null table gives "NULL Table Handle"; here the call returns before
    // it looks at the table.
    EXPECT_EQ(PDXLOCK(nullptr, 1), nullptr) << "the settings are tested first";
    // The code 2 set above stays, so the switched-off unlock did not clear it either.
    EXPECT_EQ(state().tableLock, 2);
    EXPECT_TRUE(engine_.calls().empty());
    EXPECT_EQ(traced(), "");
  }
}

TEST_F(HandlesTest, RecordCountIsHandedOver) {
  engine_.on(EngineOp::RecordCount, withValue(1234567));
  int32_t count = -1;
  EXPECT_EQ(PDXNORECS(&table_, &count), nullptr);
  EXPECT_EQ(count, 1234567);
  EXPECT_EQ(engine_.calls(), (Calls{"56(1,&)"}));
  EXPECT_EQ(traced(), "T: Rec Number 'ORDERS'\r\n");
}

TEST_F(HandlesTest, FailedRecordCountGivesZero) {
  engine_.on(EngineOp::RecordCount, fail(76));
  int32_t count = -1;
  EXPECT_STREQ(PDXNORECS(&table_, &count), "PDX:'ORDERS': Invalid table handle");
  // The caller's -1 is overwritten even on failure, so a caller who ignores the text reads an
  // empty table and not a stale number.
  EXPECT_EQ(count, 0);
  EXPECT_EQ(session().lastResult, 76);
}

TEST_F(HandlesTest, RefreshUnderTheTablesOwnLockAsksNothing) {
  state().tableLock = 3;
  // Starts at a value that is neither 0 nor 1, so the 0 below must have been written by the call.
  int16_t changed = 5;
  EXPECT_EQ(PDXREFRESH(&table_, &changed), nullptr);
  EXPECT_EQ(changed, 0);
  EXPECT_TRUE(engine_.calls().empty());
  EXPECT_EQ(traced(), "") << "no trace line of its own";
}

TEST_F(HandlesTest, RefreshTakesNoteOfChangesOnly) {
  struct Case {
    int32_t engineFlag;
    Calls calls;
  };
  // Call 73 asks whether the table changed, and 74 refreshes it only when the answer is 1; an
  // answer of 0 ends the operation there.
  for (const Case &c : {Case{1, {"73(1,&)", "74(1)"}}, Case{0, {"73(1,&)"}}}) {
    SCOPED_TRACE(c.engineFlag);
    engine_.on(EngineOp::TableChanged, withValue(c.engineFlag));
    int16_t changed = 5;
    EXPECT_EQ(PDXREFRESH(&table_, &changed), nullptr);
    EXPECT_EQ(changed, c.engineFlag);
    EXPECT_EQ(engine_.calls(), c.calls);
    engine_.clearCalls();
  }
}

TEST_F(HandlesTest, RefreshAndChangedFailuresLeaveLastResultAndAFlagOfZero) {
  struct Case {
    const char *name;
    std::function<const char *(DbTable *, int16_t *)> operation;
    size_t failingCall;  // 1: the question (73), 2: the refresh (74)
  };
  const Case cases[] = {{"refresh, asking", PDXREFRESH, 1},
                        {"refresh, refreshing", PDXREFRESH, 2},
                        {"changed", PDXCHANGED, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    session().lastResult = 5;
    // The engine must answer 1 for the refresh to get as far as its second call, the one that
    // fails in the middle case.
    engine_.always(EngineOp::TableChanged, withValue(1));
    engine_.failCall(c.failingCall, 76);
    int16_t changed = 5;
    EXPECT_STREQ(c.operation(&table_, &changed), "PDX:'ORDERS': Invalid table handle");
    // The flag is 0 even where the question was answered with 1 and only the refresh after it
    // failed.
    EXPECT_EQ(changed, 0);
    // The 5 from before stays, whereas a failed PDXNORECS records its code in lastResult.
    EXPECT_EQ(session().lastResult, 5);
    EXPECT_EQ(engine_.callCount(), c.failingCall);
    EXPECT_EQ(traced(), "T: Error 'PDX:'ORDERS': Invalid table handle'\r\n");
    // The failing call is picked by its place in the round, so the next case has to start counting
    // from the beginning.
    engine_.reset();
    forgetTrace();
  }
}

// PDXREFRESH answers 0 under the table's own lock without asking; PDXCHANGED pays no heed to the
// lock, and it leaves out call 74 even when the answer is 1.
TEST_F(HandlesTest, ChangedReportsWithoutRefreshingEvenUnderALock) {
  state().tableLock = 3;
  session().lastResult = 5;
  engine_.on(EngineOp::TableChanged, withValue(1));
  int16_t changed = 0;
  EXPECT_EQ(PDXCHANGED(&table_, &changed), nullptr);
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(engine_.calls(), (Calls{"73(1,&)"}));
  EXPECT_EQ(session().lastResult, 5);
  EXPECT_EQ(traced(), "");
}

TEST_F(HandlesTest, NullOutputPointersAreRefused) {
  struct Case {
    const char *name;
    std::function<const char *()> operation;
  };
  const Case cases[] = {{"count", [&] { return PDXNORECS(&table_, nullptr); }},
                        {"refresh", [&] { return PDXREFRESH(&table_, nullptr); }},
                        {"changed", [&] { return PDXCHANGED(&table_, nullptr); }}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    session().lastResult = 0;
    EXPECT_STREQ(c.operation(), "PDX:'ORDERS': Invalid argument");
    // A null output pointer does set lastResult for refresh and changed, unlike the engine
    // failures tested above.
    EXPECT_EQ(session().lastResult, 33);
    EXPECT_TRUE(engine_.calls().empty());
  }
}

// Every operation on an open table, given a table that is not open (a null
// pointer or a DbTable without its state): "NULL Table Handle" after its
// trace line, nothing changed.
TEST_F(TablesTest, OperationsOnATableThatIsNotOpenGiveNullTableHandle) {
  int32_t count = 9;
  int16_t changed = 9;
  struct Case {
    const char *name;
    std::function<const char *(DbTable *)> operation;
    const char *traceLine;  // with %s for the table's name
  };
  const Case cases[] = {
      {"close", [](DbTable *t) { return PDXCLOSE(t); }, "T: Db Close '%s'\r\n"},
      {"lock", [](DbTable *t) { return PDXLOCK(t, 1); }, "T: Db Lock '%s' 1\r\n"},
      {"unlock", [](DbTable *t) { return PDXUNLOCK(t); }, "T: Db Unlock '%s'\r\n"},
      {"count", [&](DbTable *t) { return PDXNORECS(t, &count); }, "T: Rec Number '%s'\r\n"},
      {"refresh", [&](DbTable *t) { return PDXREFRESH(t, &changed); }, ""},
      {"changed", [&](DbTable *t) { return PDXCHANGED(t, &changed); }, ""},
  };
  for (const Case &c : cases) {
    // The cast gives both list elements the type DbTable *, without which the loop's list has no
    // single element type.
    for (DbTable *table : {&table_, static_cast<DbTable *>(nullptr)}) {
      SCOPED_TRACE(std::string(c.name) + (table ? " on a closed table" : " on null"));
      session().lastResult = 5;
      EXPECT_STREQ(c.operation(table), "NULL Table Handle");
      EXPECT_TRUE(engine_.calls().empty());
      EXPECT_EQ(session().lastResult, 5);
      char line[64];
      // The patterns for refresh and changed are empty and ignore the name argument, so for them
      // the expected trace is empty too.
      std::snprintf(line, sizeof line, c.traceLine, table ? "ORDERS" : "");
      EXPECT_EQ(traced(), line);
      forgetTrace();
    }
  }
  // Both outputs keep their 9, so the handle is checked before an output is set to 0.
  EXPECT_EQ(count, 9);
  EXPECT_EQ(changed, 9);
}

}  // namespace
}  // namespace zt::testing
