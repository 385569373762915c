// write_faults_test.cc: the fault loop over PDXWRITE: the locked update
// (with the memo texts of the image and of the remembered record, and the
// save step), a new record, the write by number with each answer of the
// move that chooses the store, single user, and a blob write the engine
// refuses (whose blob is then closed discarding).
#include <optional>

#include "record_faults.h"

namespace zt::testing {
namespace {

struct WriteCase {
  const char *label;
  int32_t position;
  Settings settings = {};
  uint16_t heldLock = 0;    // record lock held before the write
  int16_t moved = 0;        // what the move to `position` answers
  bool remembered = false;  // memoRecord names another image with a memo text
  std::function<void(ScriptedEngine &)> script = {};
  std::set<int> failingOps = {};
};

void PrintTo(const WriteCase &c, std::ostream *out) {
  *out << c.label;
}

const Settings kSaving{.saveAfterWrite = 1};

const WriteCase kWriteCases[] = {
    {.label = "LockedUpdateWithMemoTextsAndSave",
     .position = 9,
     .settings = kSaving,
     .heldLock = kGrantedLock,
     .remembered = true},
    {.label = "LockedUpdateWithoutSave", .position = 9, .heldLock = kGrantedLock},
    {.label = "NewRecordMakesNoSave", .position = PDX_NEW_RECORD, .settings = kSaving},
    {.label = "ByNumberUpdates", .position = 5, .settings = kSaving},
    {.label = "ByNumberPastTheEndAdds", .position = 5, .settings = kSaving, .moved = 31},
    {.label = "ByNumberOnAnEmptyTableAdds", .position = 5, .settings = kSaving, .moved = 105},
    {.label = "ByNumberDeletedMeanwhileInserts", .position = 5, .settings = kSaving, .moved = 50},
    {.label = "SingleUserWritesByNumberDespiteALock",
     .position = 5,
     .settings = {.singleUser = 1, .saveAfterWrite = 1},
     .heldLock = kGrantedLock},
    {.label = "BlobWriteRefused",
     .position = 5,
     .script = [](ScriptedEngine &engine) { engine.always(EngineOp::BlobWrite, fail(126)); },
     .failingOps = {opBlobWrite}},
};

constexpr int kGotoNumber = 36;

// The store a write by number makes when the move answers `code`: update,
// add, insert, or none (the answer is reported).
std::optional<std::string> storeAfterMove(int16_t code) {
  switch (code) {
    case 0:
      return "18(1,2)";
    case 31:
    case 105:
      return "16(1,2)";
    case 50:
      return "17(1,2)";
    default:
      return std::nullopt;
  }
}

bool isStore(const std::string &call) {
  return call.rfind("16(", 0) == 0 || call.rfind("17(", 0) == 0 || call.rfind("18(", 0) == 0;
}

// The move's answer chooses the store; any other answer is reported.
Expected expectWrite(const Outcome &o) {
  if (o.fault.op != kGotoNumber) return expectRecordCall(o, {});
  const std::optional<std::string> store = storeAfterMove(o.fault.code);
  if (!store) return reported(o, kCustomer);
  Calls calls = o.clean.calls;
  for (std::string &call : calls) {
    if (isStore(call)) call = *store;
  }
  return diverted(o, calls);
}

class WriteFaultTest : public RecordFaultTest, public ::testing::WithParamInterface<WriteCase> {
 protected:
  void prepare(const WriteCase &c) {
    freshTable(c.settings);
    state_.recordLock = c.heldLock;
    state_.recordDeleted = 1;
    record_.setText(1, "JONES");
    record_.setShort(2, 7);
    record_.setDate(3, 24, 12, 1999);
    record_.setNumber(4, 2.5);
    record_.setMemo(5, memoBlock("A note written with the record"));
    if (c.remembered) {
      remembered_.setMemo(5, memoBlock("note"));
      state_.memoRecord = remembered_.data();
    }
    if (c.moved) engine_.on(EngineOp::GotoNumber, fail(c.moved));
    if (c.script) c.script(engine_);
  }

  // What the write left: the lock, open blobs, both images' memo texts,
  // and recordNumber and recordDeleted as they were.
  void expectWriteLeft(const WriteCase &c, const Outcome &o) {
    expectRecordLock(o, c.heldLock, {});
    expectBlobsClosed(o);
    expectWrittenMemoTexts(o);
    // The locked update releases the lock, and the remembered texts, once
    // the record is stored.
    const bool unlocks = c.heldLock && !c.settings.singleUser && o.successes("18(1,2)") > 0;
    EXPECT_EQ(linesStartingWith(o.run.trace, "T: Rec Unlock '"), unlocks ? 1u : 0u);
    if (c.remembered) {
      EXPECT_EQ(remembered_.memo(5) == nullptr, unlocks);
    }
    EXPECT_EQ(recordNumber(), kUntouchedNumber);
    EXPECT_EQ(state_.recordDeleted, 1);
  }
};

TEST_P(WriteFaultTest, EveryCallFailsByTheRules) {
  const WriteCase &c = GetParam();
  loop_.run(FaultScenario{
      .name = c.label,
      .prepare = [&] { prepare(c); },
      .act = [&] { return PDXWRITE(&table_, c.position, record_.data()); },
      .expect = expectWrite,
      .after =
          [&](const Outcome &o) {
            expectWriteLeft(c, o);
            expectNextCallsWork();
          },
      .failingOps = c.failingOps,
  });
}

INSTANTIATE_TEST_SUITE_P(Writes, WriteFaultTest, ::testing::ValuesIn(kWriteCases),
                         [](const ::testing::TestParamInfo<WriteCase> &info) {
                           return std::string(info.param.label);
                         });

// A failure at the second memo field finds the first one's text stored
// and released already; the second stays with the image.
TEST_F(TwoMemoFaultTest, WriteOfTwoMemoTexts) {
  loop_.run(FaultScenario{
      .name = "two memo texts",
      .prepare =
          [&] {
            freshTable(kSaving);
            record_.setText(1, "JONES");
            record_.setMemo(2, memoBlock("first note"));
            record_.setMemo(3, memoBlock("a second note, longer than its field"));
          },
      .act = [&] { return PDXWRITE(&table_, 5, record_.data()); },
      .expect = expectWrite,
      .after =
          [&](const Outcome &o) {
            expectRecordLock(o, 0, {});
            expectBlobsClosed(o);
            expectWrittenMemoTexts(o, 2);
            expectNextCallsWork();
          },
  });
}

}  // namespace
}  // namespace zt::testing
