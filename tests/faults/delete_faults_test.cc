// delete_faults_test.cc: the fault loop over PDXDELETE: a record it locks
// itself (under the guard lock and without it), a record whose lock is
// held already, and single user; each with the memo values dropped and
// the remembered memo texts released before the delete.
#include "record_faults.h"

namespace zt::testing {
namespace {

constexpr int32_t kPosition = 5;

struct DeleteCase {
  const char *label;
  Settings settings = {};
  uint16_t heldLock = 0;  // record lock held before the delete
};

void PrintTo(const DeleteCase &c, std::ostream *out) {
  *out << c.label;
}

const DeleteCase kDeleteCases[] = {
    {.label = "LocksTheRecordUnderTheGuard", .settings = {.guardLocks = 1, .refreshMode = 0}},
    {.label = "LocksTheRecordWithoutGuard", .settings = {.refreshMode = 1}},
    {.label = "UnderAHeldLock", .heldLock = kGrantedLock},
    {.label = "SingleUser", .settings = {.guardLocks = 1, .refreshMode = 0, .singleUser = 1}},
};

class DeleteFaultTest : public RecordFaultTest, public ::testing::WithParamInterface<DeleteCase> {
 protected:
  void prepare(const DeleteCase &c) {
    freshTable(c.settings);
    state_.recordLock = c.heldLock;
    remembered_.setMemo(5, memoBlock("note"));
    state_.memoRecord = remembered_.data();
  }

  // The rule of expectRecordCall; a delete that fails after it placed the
  // record lock itself then releases that lock.
  static Expected expectDeleteCall(const DeleteCase &c, const Outcome &o) {
    Expected expected = expectRecordCall(o, {});
    const bool locksHere = c.heldLock == 0 && c.settings.singleUser == 0;
    const bool afterTheLock = o.fault.op == opBlobDrop || o.fault.op == opRecordDelete;
    if (locksHere && afterTheLock)
      expected.calls.push_back("70(1," + std::to_string(kGrantedLock) + ")");
    return expected;
  }

  // What the delete left: the lock (ended with the record, or still held
  // where the next write or unlock finds it), the guard, recordDeleted,
  // and the remembered memo texts, released once the memo values of the
  // buffer were dropped.
  void expectDeleteLeft(const DeleteCase &c, const Outcome &o) {
    expectRecordLock(o, c.heldLock, {});
    expectGuardReleased(o);
    EXPECT_EQ(state_.recordDeleted, o.run.text ? 0 : 1);
    EXPECT_EQ(remembered_.memo(5) == nullptr, o.countOp(opRecordDelete) > 0);
    EXPECT_EQ(recordNumber(), kUntouchedNumber);
  }
};

TEST_P(DeleteFaultTest, EveryCallFailsByTheRules) {
  const DeleteCase &c = GetParam();
  loop_.run(FaultScenario{
      .name = c.label,
      .prepare = [&] { prepare(c); },
      .act = [&] { return PDXDELETE(&table_, kPosition); },
      .expect = [&](const Outcome &o) { return expectDeleteCall(c, o); },
      .after =
          [&](const Outcome &o) {
            expectDeleteLeft(c, o);
            expectNextCallsWork();
          },
  });
}

INSTANTIATE_TEST_SUITE_P(Deletes, DeleteFaultTest, ::testing::ValuesIn(kDeleteCases),
                         [](const ::testing::TestParamInfo<DeleteCase> &info) {
                           return std::string(info.param.label);
                         });

}  // namespace
}  // namespace zt::testing
