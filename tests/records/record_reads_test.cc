// record_reads_test.cc: PDXREAD, PDXIDXREAD and PDXFLDREAD under the
// scripted engine: the protocol order of a locked read, refresh levels,
// positions and search modes, recordDeleted, the one record lock a table
// keeps, and the refusals before any engine call.
#include <algorithm>
#include <functional>
#include <memory>

#include "records_fixture.h"

namespace zt::testing {
namespace {

// Runs the three record reads against a scripted engine that logs each call as its number and
// arguments. A test sets session flags, table state and engine replies, calls a read, then
// compares the call log, the trace text and the state left behind. record_ receives the fields and
// key_ supplies search values, both laid out from the table's types. Many tests set refreshMode to
// 2 to keep the refresh call out of the log, and pass 1 as the last argument to transfer just the
// first field.
class ReadsTest : public RecordsTest {
 protected:
  Image record_ = image();
  Image key_ = image();
};

TEST_F(ReadsTest, LockedReadFollowsTheProtocolOrder) {
  session().guardLocks = 1;
  scriptFieldValues();
  EXPECT_EQ(PDXREAD(&table_, 0, record_.data(), PDX_READ_LOCK, 0), nullptr);
  // The order is refresh (73), guard lock on the table (67), empty the buffer (21), move (39),
  // lock the record (69), release the guard (68). The guard spans the move and the record lock, so
  // it is already gone when the fields are transferred.
  Calls expected = {"73(1,&)", "67(1,3)", "21(2)", "39(1)", "69(1,&)", "68(1,3)"};
  expected.insert(expected.end(), kReadFieldCalls.begin(), kReadFieldCalls.end());
  expected.push_back("55(1,&)");
  EXPECT_EQ(engine_.calls(), expected);
  // A locked read stores -6 instead of the engine's number. RereadingTheLockedRecordKeepsItsLock
  // passes the same value back as a position.
  EXPECT_EQ(recordNumber(), -6);
  EXPECT_EQ(state_.recordLock, 3);
  EXPECT_EQ(record_.text(1), "SMITH");
  EXPECT_EQ(traced(), "T: Rec Read 'CUSTOMER' 0 2\r\n Record 'SMITH'\r\n");
}

TEST_F(ReadsTest, RefusedRecordLockReleasesTheGuardAndNamesTheHolder) {
  session().guardLocks = 1;
  engine_.on(EngineOp::RecordLock, fail(9));
  engine_.on(EngineOp::LockHolder, withText("USER2"));
  record_.setText(1, "before");
  EXPECT_STREQ(PDXREAD(&table_, 0, record_.data(), PDX_READ_LOCK, 0),
               "PDX:'CUSTOMER': Record is locked by USER2");
  // The guard is released before the holder's name is asked for, so the table does not stay locked
  // on this path.
  EXPECT_EQ(engine_.calls(),
            (Calls{"73(1,&)", "67(1,3)", "21(2)", "39(1)", "69(1,&)", "68(1,3)", "76(80,&)"}));
  EXPECT_EQ(state_.recordLock, 0);
  EXPECT_EQ(recordNumber(), 0);
  // The code of the refused lock survives the two later calls, the guard release and the holder
  // query.
  EXPECT_EQ(session().lastResult, 9);
  EXPECT_EQ(traced(),
            "T: Rec Read 'CUSTOMER' 0 2\r\n"
            "T: Error 'PDX:'CUSTOMER': Record is locked by USER2'\r\n"
            " Record 'before'\r\n");
}

TEST_F(ReadsTest, RefusedGuardLockChangesNothingElse) {
  session().guardLocks = 1;
  engine_.on(EngineOp::TableLock, fail(119));
  EXPECT_STREQ(PDXREAD(&table_, 0, record_.data(), PDX_READ_LOCK, 0),
               "PDX:'CUSTOMER': Table is locked by ");
  // There is no 68 here, because a guard that was refused must not be released, and the buffer is
  // not emptied either.
  EXPECT_EQ(engine_.calls(), (Calls{"73(1,&)", "67(1,3)", "76(80,&)"}));
}

TEST_F(ReadsTest, GuardLockOnlyForLockedMultiUserReadsWithGuardLocks) {
  struct Case {
    int16_t guardLocks, singleUser;
    uint16_t flags;
    bool guarded;
  };
  // The guard needs guardLocks set, a multi-user session and the lock bit, value 2, in the flags.
  // Flags of 3 contain that bit and are guarded; flags of 1 do not.
  for (const Case &c : {Case{1, 0, 2, true}, Case{1, 0, 3, true}, Case{0, 0, 2, false},
                        Case{1, 0, 1, false}, Case{1, 1, 2, false}}) {
    SCOPED_TRACE(std::to_string(c.guardLocks) + std::to_string(c.singleUser) +
                 std::to_string(c.flags));
    session().guardLocks = c.guardLocks;
    session().singleUser = c.singleUser;
    EXPECT_EQ(PDXREAD(&table_, -1, record_.data(), c.flags, 1), nullptr);
    const Calls &calls = engine_.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "67(1,3)"), c.guarded ? 1 : 0);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "68(1,3)"), c.guarded ? 1 : 0);
    // A read may leave a memo text in the image that belongs to the caller. Freeing it and
    // clearing the lock handle lets the next round start from the same state.
    if (record_.memo(5)) ZAMFREE(record_.memo(5));
    state_.recordLock = 0;
    engine_.clearCalls();
  }
}

TEST_F(ReadsTest, FailedMoveReleasesTheGuardAndLeavesTheImage) {
  session().guardLocks = 1;
  state_.recordDeleted = 1;
  table_.recordNumber = 12;
  record_.setText(1, "before");
  engine_.on(EngineOp::GotoNumber, fail(31));
  EXPECT_STREQ(PDXREAD(&table_, 99, record_.data(), PDX_READ_LOCK, 0),
               "PDX:'CUSTOMER': Argument is out of range");
  // The failed move (36) is followed at once by the guard release, with no record lock attempted.
  EXPECT_EQ(engine_.calls(), (Calls{"73(1,&)", "67(1,3)", "21(2)", "36(1,99)", "68(1,3)"}));
  // The deleted flag is cleared although the move failed, while the record number and the image
  // keep their old values.
  EXPECT_EQ(state_.recordDeleted, 0);
  EXPECT_EQ(recordNumber(), 12);
  EXPECT_EQ(record_.text(1), "before");
  // A failed move writes no " Record" line, unlike a refused record lock, which comes after the
  // move and does trace the image.
  EXPECT_EQ(traced(),
            "T: Rec Read 'CUSTOMER' 99 2\r\n"
            "T: Error 'PDX:'CUSTOMER': Argument is out of range'\r\n");
}

TEST_F(ReadsTest, FailedEmptyingIsReportedWithoutAMove) {
  engine_.on(EngineOp::BufferEmpty, fail(104));
  EXPECT_STREQ(PDXREAD(&table_, 0, record_.data(), 0, 0), "PDX:'CUSTOMER': Invalid record handle");
  EXPECT_EQ(engine_.calls(), (Calls{"73(1,&)", "21(2)"}));
}

TEST_F(ReadsTest, PositionCodesAndRecordNumbers) {
  session().refreshMode = 2;
  struct Case {
    int32_t position;
    const char *move;
  };
  // Positions -4, -2, -1 and 0 have engine calls of their own. Other values, -3, -5 and -6 among
  // them, go to the engine unchanged as record numbers. -70000 shows that the full 32 bits are
  // passed: cut to 16 bits it would arrive as -4464.
  for (const Case &c : {Case{-4, "38(1)"}, Case{-2, "40(1)"}, Case{-1, "37(1)"}, Case{0, "39(1)"},
                        Case{5, "36(1,5)"}, Case{-3, "36(1,-3)"}, Case{-5, "36(1,-5)"},
                        Case{-6, "36(1,-6)"}, Case{-70000, "36(1,-70000)"}}) {
    SCOPED_TRACE(c.position);
    EXPECT_EQ(PDXREAD(&table_, c.position, record_.data(), 0, 1), nullptr);
    // Index 1 is the move, since emptying the buffer is call 0 when no refresh is made.
    EXPECT_EQ(engine_.calls()[1], c.move);
    engine_.clearCalls();
  }
}

TEST_F(ReadsTest, UnlockedReadStoresTheEnginesRecordNumber) {
  engine_.on(EngineOp::RecordNumber, withValue(42));
  EXPECT_EQ(PDXREAD(&table_, -1, record_.data(), 0, 1), nullptr);
  EXPECT_EQ(recordNumber(), 42);
  EXPECT_EQ(state_.recordLock, 0);
}

TEST_F(ReadsTest, SingleUserNeitherRefreshesNorLocks) {
  session().singleUser = 1;
  session().guardLocks = 1;
  engine_.on(EngineOp::RecordNumber, withValue(8));
  EXPECT_EQ(PDXREAD(&table_, 0, record_.data(), PDX_READ_LOCK, 1), nullptr);
  // Single-user mode overrides both the lock flag and guardLocks: calls 73, 67, 69 and 68 are all
  // absent. As no lock is taken, the engine's number 8 is stored rather than -6.
  EXPECT_EQ(engine_.calls(), (Calls{"21(2)", "39(1)", "23(1,2)", "33(2,1,11,&)", "55(1,&)"}));
  EXPECT_EQ(recordNumber(), 8);
  EXPECT_EQ(state_.recordLock, 0);
}

// Which reads refresh at each refreshMode (multi-user).
TEST_F(ReadsTest, RefreshModeAgainstEachRead) {
  using Read = std::function<const char *()>;
  struct NamedRead {
    const char *name;
    Read read;
  };
  const NamedRead reads[] = {
      {"PDXREAD", [&] { return PDXREAD(&table_, 0, record_.data(), 0, 1); }},
      {"PDXIDXREAD", [&] { return PDXIDXREAD(&table_, 1, key_.data(), record_.data(), -1, 0, 1); }},
      {"PDXFLDREAD", [&] { return PDXFLDREAD(&table_, 1, key_.data(), record_.data(), -1, 0, 1); }},
  };
  struct Case {
    int16_t refreshMode;
    bool refreshes[3];  // PDXREAD, PDXIDXREAD, PDXFLDREAD
  };
  // Modes of 0 and below refresh before all three reads, mode 1 before PDXIDXREAD alone, and the
  // modes from 2 up before none.
  for (const Case &c :
       {Case{-1, {true, true, true}}, Case{0, {true, true, true}}, Case{1, {false, true, false}},
        Case{2, {false, false, false}}, Case{5, {false, false, false}}}) {
    session().refreshMode = c.refreshMode;
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(std::string(reads[i].name) + " at " + std::to_string(c.refreshMode));
      EXPECT_EQ(reads[i].read(), nullptr);
      // A refresh is the first call of a read when it happens, so looking at the front of the log
      // is enough.
      EXPECT_EQ(engine_.calls().front() == "73(1,&)", c.refreshes[i]);
      engine_.clearCalls();
    }
  }
}

TEST_F(ReadsTest, RefreshThatFindsChangesRefreshesTheView) {
  engine_.on(EngineOp::TableChanged, withValue(1));
  EXPECT_EQ(PDXREAD(&table_, 0, record_.data(), 0, 1), nullptr);
  // A reply of 1 to the change query (73) adds call 74, which must come before the buffer is
  // emptied and the cursor moved.
  EXPECT_EQ(Calls(engine_.calls().begin(), engine_.calls().begin() + 3),
            (Calls{"73(1,&)", "74(1)", "21(2)"}));
}

TEST_F(ReadsTest, RefreshFailureIsReturnedBeforeAnyLock) {
  session().guardLocks = 1;
  engine_.on(EngineOp::TableChanged, fail(76));
  EXPECT_STREQ(PDXREAD(&table_, 0, record_.data(), PDX_READ_LOCK, 1),
               "PDX:'CUSTOMER': Invalid table handle");
  // The refresh runs before the guard lock is taken, so a failure here has nothing to release.
  EXPECT_EQ(engine_.calls(), (Calls{"73(1,&)"}));
}

TEST_F(ReadsTest, DeleteThenReadNextDoesNotMoveOnce) {
  session().refreshMode = 2;
  state_.recordDeleted = 1;
  EXPECT_EQ(PDXREAD(&table_, 0, record_.data(), 0, 1), nullptr);
  // With recordDeleted set, position 0 reads the record where the cursor stands; a move here would
  // skip one. The flag is used up by this read, so the next one moves again.
  EXPECT_EQ(engine_.calls()[1], "23(1,2)");  // no move between emptying and reading
  EXPECT_EQ(state_.recordDeleted, 0);
  engine_.clearCalls();
  EXPECT_EQ(PDXREAD(&table_, 0, record_.data(), 0, 1), nullptr);
  EXPECT_EQ(engine_.calls()[1], "39(1)");
}

TEST_F(ReadsTest, DeletedFlagClearedByAnyPositionOfPdxRead) {
  session().refreshMode = 2;
  state_.recordDeleted = 1;
  EXPECT_EQ(PDXREAD(&table_, -4, record_.data(), 0, 1), nullptr);
  // The flag suppresses the move for position 0 only. Position -4 still makes its own call, and
  // the flag is cleared all the same.
  EXPECT_EQ(engine_.calls()[1], "38(1)");
  EXPECT_EQ(state_.recordDeleted, 0);
}

TEST_F(ReadsTest, KeySearchModes) {
  session().refreshMode = 2;
  struct Case {
    int32_t mode;
    int16_t deleted;
    const char *search;
  };
  // The last argument of call 46 is the search mode: -1 gives 0, 0 gives 1 and -5 gives 2. After a
  // delete, mode 0 is sent as 0 instead of 1, as if -1 had been passed.
  for (const Case &c :
       {Case{-1, 0, "46(1,2,1,0)"}, Case{0, 0, "46(1,2,1,1)"}, Case{-5, 0, "46(1,2,1,2)"},
        Case{0, 1, "46(1,2,1,0)"}, Case{-1, 1, "46(1,2,1,0)"}}) {
    SCOPED_TRACE(c.search + std::string(" deleted ") + std::to_string(c.deleted));
    state_.recordDeleted = c.deleted;
    key_.setText(1, "SMITH");
    EXPECT_EQ(PDXIDXREAD(&table_, 1, key_.data(), record_.data(), c.mode, 0, 1), nullptr);
    EXPECT_EQ(Calls(engine_.calls().begin(), engine_.calls().begin() + 3),
              (Calls{"21(2)", "27(2,1,SMITH)", c.search}));
    EXPECT_EQ(state_.recordDeleted, 0);
    engine_.clearCalls();
  }
}

TEST_F(ReadsTest, FieldSearchModesLeaveTheDeletedFlag) {
  session().refreshMode = 2;
  struct Case {
    int32_t mode;
    const char *search;
  };
  // The modes map as for a key search, but the deleted flag has no influence: mode 0 is still sent
  // as 1 although the flag is set in each round.
  for (const Case &c : {Case{-1, "47(1,2,2,0)"}, Case{0, "47(1,2,2,1)"}, Case{-5, "47(1,2,2,2)"}}) {
    SCOPED_TRACE(c.search);
    state_.recordDeleted = 1;
    key_.setShort(2, 7);
    EXPECT_EQ(PDXFLDREAD(&table_, 2, key_.data(), record_.data(), c.mode, 0, 1), nullptr);
    // The key transfer covers fields 1 to 2, so the empty field 1 is put as well, even though the
    // search is on field 2 alone.
    EXPECT_EQ(Calls(engine_.calls().begin(), engine_.calls().begin() + 4),
              (Calls{"21(2)", "27(2,1,)", "24(2,2,7)", c.search}));
    EXPECT_EQ(state_.recordDeleted, 1);
    engine_.clearCalls();
  }
  // A following PDXREAD with position 0 still does not move.
  EXPECT_EQ(PDXREAD(&table_, 0, record_.data(), 0, 1), nullptr);
  // The flag left set by the loop is what suppresses this move.
  EXPECT_EQ(engine_.calls()[1], "23(1,2)");
}

TEST_F(ReadsTest, ClosestSearchTakesNotFoundAsSuccess) {
  // Code 89 means not found. In mode -5 the read carries on and takes the record the engine then
  // supplies, here SMYTHE.
  engine_.on(EngineOp::SearchKey, fail(89));
  engine_.on(EngineOp::GetAlpha, withText("SMYTHE"));
  EXPECT_EQ(PDXIDXREAD(&table_, 1, key_.data(), record_.data(), -5, 0, 1), nullptr);
  EXPECT_EQ(record_.text(1), "SMYTHE");
}

TEST_F(ReadsTest, NotFoundFailsOtherModes) {
  session().guardLocks = 1;
  for (int32_t mode : {-1, 0}) {
    SCOPED_TRACE(mode);
    engine_.on(EngineOp::SearchField, fail(89));
    EXPECT_STREQ(PDXFLDREAD(&table_, 1, key_.data(), record_.data(), mode, PDX_READ_LOCK, 1),
                 "PDX:'CUSTOMER': Record was not found");
    // A failed search under a guard lock ends with the guard's release, as a failed move does.
    EXPECT_EQ(engine_.calls().back(), "68(1,3)");
    engine_.clearCalls();
  }
}

TEST_F(ReadsTest, FailedKeyTransferSkipsTheSearch) {
  session().refreshMode = 2;
  engine_.on(EngineOp::PutAlpha, fail(31));
  state_.recordDeleted = 1;
  EXPECT_STREQ(PDXIDXREAD(&table_, 2, key_.data(), record_.data(), 0, 0, 1),
               "PDX:'CUSTOMER': Argument is out of range");
  // The first put fails, so neither the second key field nor the search follows. The deleted flag
  // is still cleared, although no search was made.
  EXPECT_EQ(engine_.calls(), (Calls{"21(2)", "27(2,1,)"}));
  EXPECT_EQ(state_.recordDeleted, 0);
}

TEST_F(ReadsTest, NonPositiveFieldArgumentSearchesTheBufferAsItStands) {
  session().refreshMode = 2;
  // A negative count skips both the emptying and the key transfer, which is why a null key is
  // accepted. Its absolute value goes to the engine, so -2 searches on 2 fields.
  EXPECT_EQ(PDXIDXREAD(&table_, -2, nullptr, record_.data(), -1, 0, 1), nullptr);
  EXPECT_EQ(engine_.calls().front(), "46(1,2,2,0)");
  engine_.clearCalls();
  EXPECT_EQ(PDXFLDREAD(&table_, -3, nullptr, record_.data(), -1, 0, 1), nullptr);
  EXPECT_EQ(engine_.calls().front(), "47(1,2,3,0)");
  engine_.clearCalls();
  // The negation of INT16_MIN, 32768, does not fit 16 bits, so the count is held at 32767.
  EXPECT_EQ(PDXIDXREAD(&table_, INT16_MIN, nullptr, record_.data(), -1, 0, 1), nullptr);
  EXPECT_EQ(engine_.calls().front(), "46(1,2,32767,0)");
}

TEST_F(ReadsTest, SearchTraceLines) {
  session().refreshMode = 2;
  key_.setText(1, "SMITH");
  EXPECT_EQ(PDXIDXREAD(&table_, 1, key_.data(), record_.data(), -5, 2, 1), nullptr);
  // Mode 65535 is refused, and shown by its low 16 bits.
  EXPECT_NE(PDXFLDREAD(&table_, 1, key_.data(), record_.data(), 65535, 2, 1), nullptr);
  // The two line formats differ: a field search ends with the lock flags, while a key search
  // leaves them out even though 2 was passed here as well.
  EXPECT_EQ(traced(),
            "T: Rec IdxRead 'CUSTOMER' NoFields:1 Key:'SMITH' Mode:-5\r\n Record ''\r\n"
            "T: Rec FldRead 'CUSTOMER' FieldNo:1 Key:'SMITH' Mode:-1 Lock:2\r\n"
            "T: Error 'PDX:'CUSTOMER': Invalid argument'\r\n");
}

TEST_F(ReadsTest, OtherSearchModesAreRefusedBeforeAnyEngineCall) {
  // Searches accept -1, 0 and -5. The value 65536 has zero in its low 16 bits, so its refusal
  // shows that the mode is checked at full width before any narrowing.
  for (int32_t mode : {1, -2, -3, -4, -6, 7, 65536}) {
    SCOPED_TRACE(mode);
    EXPECT_STREQ(PDXIDXREAD(&table_, 1, key_.data(), record_.data(), mode, 0, 1),
                 "PDX:'CUSTOMER': Invalid argument");
    EXPECT_STREQ(PDXFLDREAD(&table_, 1, key_.data(), record_.data(), mode, 0, 1),
                 "PDX:'CUSTOMER': Invalid argument");
    EXPECT_EQ(session().lastResult, 33);
    EXPECT_TRUE(engine_.calls().empty());
  }
}

TEST_F(ReadsTest, NullImagesAreRefusedBeforeAnyEngineCall) {
  const char *invalid = "PDX:'CUSTOMER': Invalid argument";
  EXPECT_STREQ(PDXREAD(&table_, 0, nullptr, 0, 0), invalid);
  EXPECT_STREQ(PDXIDXREAD(&table_, 1, key_.data(), nullptr, -1, 0, 0), invalid);
  // A positive count needs a key image to transfer from; a null key is accepted with the negative
  // counts tested above.
  EXPECT_STREQ(PDXIDXREAD(&table_, 1, nullptr, record_.data(), -1, 0, 0), invalid);
  EXPECT_STREQ(PDXFLDREAD(&table_, 1, key_.data(), nullptr, -1, 0, 0), invalid);
  EXPECT_STREQ(PDXFLDREAD(&table_, 2, nullptr, record_.data(), -1, 0, 0), invalid);
  EXPECT_TRUE(engine_.calls().empty());
}

TEST_F(ReadsTest, TableNotOpen) {
  table_.databasePointer = nullptr;
  // The odd value shows that the two searches leave lastResult alone when the table is not open.
  // It is checked before PDXREAD runs, as that call resets it on a normal read.
  session().lastResult = 97;
  EXPECT_STREQ(PDXIDXREAD(&table_, 1, key_.data(), record_.data(), -1, 0, 0), "NULL Table Handle");
  EXPECT_STREQ(PDXFLDREAD(&table_, 1, key_.data(), record_.data(), -1, 0, 0), "NULL Table Handle");
  EXPECT_EQ(session().lastResult, 97);
  EXPECT_STREQ(PDXREAD(&table_, 0, record_.data(), 0, 0), "NULL Table Handle");
  EXPECT_STREQ(PDXREAD(nullptr, 0, record_.data(), 0, 0), "NULL Table Handle");
  EXPECT_TRUE(engine_.calls().empty());
  // The trace line is written before the refusal, and no error line follows it. A null table is
  // traced with an empty name.
  EXPECT_EQ(traced(),
            "T: Rec IdxRead 'CUSTOMER' NoFields:1 Key:'' Mode:-1\r\n"
            "T: Rec FldRead 'CUSTOMER' FieldNo:1 Key:'' Mode:-1 Lock:0\r\n"
            "T: Rec Read 'CUSTOMER' 0 0\r\nT: Rec Read '' 0 0\r\n");
}

TEST_F(ReadsTest, SecondLockedReadOfAnotherRecordReleasesTheEarlierLock) {
  session().refreshMode = 2;
  state_.recordLock = 5;
  EXPECT_EQ(PDXREAD(&table_, 0, record_.data(), PDX_READ_LOCK, 1), nullptr);
  // The new lock (69) is taken before the old one (70) is released. The reverse order would leave
  // no lock at all if the new one were refused.
  EXPECT_EQ(Calls(engine_.calls().begin(), engine_.calls().begin() + 4),
            (Calls{"21(2)", "39(1)", "69(1,&)", "70(1,5)"}));
  EXPECT_EQ(state_.recordLock, 3);
}

TEST_F(ReadsTest, RereadingTheLockedRecordKeepsItsLock) {
  session().refreshMode = 2;
  state_.recordLock = 3;  // the handle the engine gives again for the same record
  EXPECT_EQ(PDXREAD(&table_, -6, record_.data(), PDX_READ_LOCK, 1), nullptr);
  const Calls &calls = engine_.calls();
  // The engine returned the handle already held, so releasing the "earlier" lock would drop the
  // one just taken.
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                          [](const std::string &call) { return call.rfind("70(", 0) == 0; }),
            0);
  EXPECT_EQ(state_.recordLock, 3);
}

TEST_F(ReadsTest, RefusedSecondLockKeepsTheEarlierOne) {
  session().refreshMode = 2;
  state_.recordLock = 5;
  engine_.on(EngineOp::RecordLock, fail(9));
  EXPECT_NE(PDXREAD(&table_, 0, record_.data(), PDX_READ_LOCK, 1), nullptr);
  // With no new handle to replace it, the earlier one stays in the state, so PDXRECUNLOCK can
  // still release it.
  EXPECT_EQ(state_.recordLock, 5);
}

TEST_F(ReadsTest, TransferFailureAfterTheLockKeepsTheLock) {
  session().refreshMode = 2;
  table_.recordNumber = 4;
  engine_.on(EngineOp::GetAlpha, fail(117));
  record_.setText(1, "old");
  EXPECT_STREQ(PDXREAD(&table_, 0, record_.data(), PDX_READ_LOCK, 1),
               "PDX:'CUSTOMER': Buffer is too small for result");
  // The lock outlives the failed transfer, so the caller still has to unlock. The record number
  // stays at 4 because -6 is stored only once the read has succeeded.
  EXPECT_EQ(state_.recordLock, 3);
  EXPECT_EQ(recordNumber(), 4);
  EXPECT_EQ(traced().substr(traced().size() - 15), " Record 'old'\r\n");
}

TEST_F(ReadsTest, MemoTooLongForABlockIsTheBlobMallocError) {
  engine_.on(EngineOp::BlobSize, withValue(32767));
  EXPECT_STREQ(PDXREAD(&table_, 0, record_.data(), PDX_READ_MEMOS, 0), "PDX: BLOB Malloc Error");
  // This failure is the library's own, so lastResult holds -1 rather than an engine code.
  EXPECT_EQ(session().lastResult, -1);
  EXPECT_EQ(engine_.calls().back(), "90(4,0)");
  // A null memoRecord means that a later unlock has no image whose memo texts it should free.
  EXPECT_EQ(state_.memoRecord, nullptr);
}

TEST_F(ReadsTest, RecordNumberFailureIsReported) {
  engine_.on(EngineOp::RecordNumber, fail(50));
  table_.recordNumber = 4;
  EXPECT_STREQ(PDXREAD(&table_, 0, record_.data(), 0, 1),
               "PDX:'CUSTOMER': Another user deleted record");
  EXPECT_EQ(recordNumber(), 4);
}

TEST_F(ReadsTest, PdxReadStartsWithLastResultZero) {
  session().lastResult = 97;
  session().refreshMode = 2;
  EXPECT_EQ(PDXREAD(&table_, 0, record_.data(), 0, 1), nullptr);
  EXPECT_EQ(session().lastResult, 0);
}

// The record text of a trace line stops at the image's own size.
class UnterminatedRecordTextTest : public RecordsTest {
 protected:
  // "A3" makes an image of 3 + 1 = 4 bytes, the size of the block allocated in the test.
  UnterminatedRecordTextTest() : RecordsTest({"A3"}) {}
};

TEST_F(UnterminatedRecordTextTest, RecordLineIsCutAtTheImagesSize) {
  session().refreshMode = 2;
  auto record = std::make_unique<unsigned char[]>(4);
  // With no zero byte in the block, text tracing has to stop by the image size; reading on would
  // leave the allocation.
  std::memset(record.get(), 'Q', 4);
  engine_.on(EngineOp::GetAlpha, fail(117));  // the image keeps its four bytes
  EXPECT_NE(PDXREAD(&table_, 0, record.get(), 0, 0), nullptr);
  // The same block serves as key and record, and the negative count avoids a key transfer while
  // the key is still traced.
  EXPECT_EQ(PDXIDXREAD(&table_, -1, record.get(), record.get(), -1, 0, 0), nullptr);
  const std::string lines = traced();
  EXPECT_NE(lines.find(" Record 'QQQQ'\r\n"), std::string::npos);
  EXPECT_NE(lines.find("Key:'QQQQ'"), std::string::npos);
}

}  // namespace
}  // namespace zt::testing
