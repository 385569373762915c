// read_faults_test.cc: the fault loop over PDXREAD, PDXIDXREAD, PDXFLDREAD
// and PDXRECUNLOCK: each main path (the moves, locked reads under the
// guard lock, full memo texts, searches by key and by field, single user,
// a locked read that replaces a held lock) and the failure paths whose
// own calls follow rules of their own (a refused record lock, whose lock
// holder query may fail; a memo text too long for a block, whose blob is
// closed discarding).
#include "record_faults.h"

namespace zt::testing {
namespace {

void changesSeen(ScriptedEngine &engine) {
  engine.on(EngineOp::TableChanged, withValue(1));
}

const Settings kGuarded{.guardLocks = 1, .refreshMode = 0};

const ReadCase kReadCases[] = {
    {.label = "NextLockedUnderTheGuardAfterChanges",
     .read = Read::Position,
     .where = 0,
     .flags = PDX_READ_LOCK,
     .settings = kGuarded,
     .script = changesSeen},
    {.label = "FirstAfterADelete", .read = Read::Position, .where = PDX_FIRST, .recordDeleted = 1},
    {.label = "Last", .read = Read::Position, .where = PDX_LAST, .settings = {.refreshMode = 1}},
    {.label = "Previous", .read = Read::Position, .where = PDX_PREVIOUS},
    {.label = "NumberLockedWithoutGuard",
     .read = Read::Position,
     .where = 5,
     .flags = PDX_READ_LOCK},
    {.label = "FullMemosLockedUnderTheGuard",
     .read = Read::Position,
     .where = PDX_FIRST,
     .flags = PDX_READ_LOCK | PDX_READ_MEMOS,
     .settings = kGuarded,
     .script = memoOfFiveBytes},
    {.label = "MemoTooLongForABlock",
     .read = Read::Position,
     .where = PDX_FIRST,
     .flags = PDX_READ_MEMOS,
     .script = [](ScriptedEngine &engine) { engine.on(EngineOp::BlobSize, withValue(40000)); }},
    {.label = "RecordLockRefused",
     .read = Read::Position,
     .where = 0,
     .flags = PDX_READ_LOCK,
     .settings = {.guardLocks = 1},
     .script = [](ScriptedEngine &engine) { engine.always(EngineOp::RecordLock, fail(9)); },
     .failingOps = {opRecordLock}},
    {.label = "SingleUserIgnoresTheLockBit",
     .read = Read::Position,
     .where = 0,
     .flags = PDX_READ_LOCK,
     .settings = {.guardLocks = 1, .refreshMode = 0, .singleUser = 1}},
    {.label = "LockedReadReplacesAHeldLock",
     .read = Read::Position,
     .where = 0,
     .flags = PDX_READ_LOCK,
     .settings = {.guardLocks = 1},
     .heldLock = 3,
     .grantedLock = 7,
     .script = [](ScriptedEngine &engine) { engine.on(EngineOp::RecordLock, withValue(7)); }},
    {.label = "KeyFirstMatchLockedUnderTheGuard",
     .read = Read::Key,
     .where = PDX_FIRST,
     .fields = 2,
     .flags = PDX_READ_LOCK,
     .settings = {.guardLocks = 1, .refreshMode = 1},
     .recordDeleted = 1},
    {.label = "KeyClosest", .read = Read::Key, .where = PDX_CLOSEST, .fields = 1},
    {.label = "KeyNextByTheBuffersFieldsAfterADelete",
     .read = Read::Key,
     .where = 0,
     .fields = -2,
     .recordDeleted = 1},
    {.label = "FieldNextMatchByDate",
     .read = Read::Field,
     .where = 0,
     .fields = 3,
     .settings = {.refreshMode = 0},
     .recordDeleted = 1},
    {.label = "FieldClosestLockedUnderTheGuard",
     .read = Read::Field,
     .where = PDX_CLOSEST,
     .fields = 4,
     .flags = PDX_READ_LOCK,
     .settings = kGuarded},
};

class ReadFaultTest : public RecordFaultTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadFaultTest, EveryCallFailsByTheRules) {
  runRead(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Reads, ReadFaultTest, ::testing::ValuesIn(kReadCases),
                         [](const ::testing::TestParamInfo<ReadCase> &info) {
                           return std::string(info.param.label);
                         });

// A closest search takes the search's "not found" as success, and nothing
// else: a key transfer that fails with 89 is reported, and nothing is read.
TEST_F(RecordFaultTest, ClosestSearchReportsAKeyTransferFailingWithNotFound) {
  freshTable({});
  key_.setText(1, "SMITH");
  engine_.on(EngineOp::PutAlpha, fail(89));
  EXPECT_STREQ(PDXIDXREAD(&table_, 1, key_.data(), record_.data(), PDX_CLOSEST, 0, 0),
               "PDX:'CUSTOMER': Record was not found");
  EXPECT_EQ(engine_.calls(), (Calls{"21(2)", "27(2,1,SMITH)"}));
  EXPECT_EQ(recordNumber(), kUntouchedNumber);
  EXPECT_EQ(record_.text(1), "before");
}

// A failure at the second memo field leaves the text of the first with the
// image, which owns it.
TEST_F(TwoMemoFaultTest, FullReadOfTwoMemoTexts) {
  runRead({.label = "two memo texts",
           .read = Read::Position,
           .where = PDX_FIRST,
           .flags = PDX_READ_LOCK | PDX_READ_MEMOS,
           .settings = kGuarded,
           .script = [](ScriptedEngine &engine) {
             memoOfFiveBytes(engine);
             engine.on(EngineOp::BlobSize, withValue(12));
             engine.on(EngineOp::BlobRead, withText(std::string("second memo\0", 12)));
           }});
}

// PDXRECUNLOCK frees the remembered memo texts before it releases the
// lock; a refused release keeps the lock for the next try.
TEST_F(RecordFaultTest, RecordUnlockEveryCallFailsByTheRules) {
  loop_.run(FaultScenario{
      .name = "record unlock",
      .prepare =
          [&] {
            freshTable({});
            state_.recordLock = kGrantedLock;
            remembered_.setMemo(5, memoBlock("note"));
            state_.memoRecord = remembered_.data();
          },
      .act = [&] { return PDXRECUNLOCK(&table_); },
      .expect = [](const Outcome &o) { return expectRecordCall(o, {}); },
      .after =
          [&](const Outcome &o) {
            expectRecordLock(o, kGrantedLock, {});
            EXPECT_EQ(remembered_.memo(5), nullptr);
            expectNextCallsWork();
          },
  });
}

}  // namespace
}  // namespace zt::testing
