// fault_loop_test.cc: the check that the fault loop replays every call of
// a scenario with every code and tells which calls of a replay succeeded.
#include "fault_loop.h"

#include <unistd.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <tuple>

#include "live_blocks.h"
#include "session_state.h"
#include "zamtable.h"

namespace zt::testing {
namespace {

// Tests the fault loop itself. One test runs a small scenario through it and records each replay
// in the order it is made; the others fill an Outcome by hand and check the success counts and the
// expectations built from it, with no export called. engine_ is declared before loop_, which keeps
// a reference to it.
class FaultLoopTest : public LibraryTest {
 protected:
  ScriptedEngine engine_;
  FaultLoop loop_{engine_, boxes_};
};

TEST_F(FaultLoopTest, ReplaysEveryCallWithEveryCode) {
  int16_t fields[2] = {2, 3};
  std::vector<std::tuple<size_t, int, int16_t>> seen;
  const FaultScenario scenario{
      .name = "composite index",
      .prepare = [] { ASSERT_EQ(PDXSTART("USER1", 0, 0, "T", 0, 1, 0, 0, 0), nullptr); },
      .act = [&] { return PDXINDEXADD("ORDERS", fields, 2, 2); },
      .expect =
          [&](const Outcome &o) {
            // expect is asked only for replays, so the clean run adds no entry.
            seen.emplace_back(o.fault.ordinal, o.fault.op, o.fault.code);
            return reported(o, "ORDERS");
          },
      .after = [](const Outcome &) {},
  };
  // The export makes two engine calls, so ten codes give 20 replays.
  EXPECT_EQ(loop_.run(scenario), 2 * kFaultCodes.size());
  std::vector<std::tuple<size_t, int, int16_t>> expected;
  // Codes vary fastest: call 1 meets all of them before call 2 is failed at all.
  for (const int16_t code : kFaultCodes) expected.emplace_back(1, 79, code);
  for (const int16_t code : kFaultCodes) expected.emplace_back(2, 42, code);
  EXPECT_EQ(seen, expected);
}

TEST_F(FaultLoopTest, OutcomeTellsWhichCallsSucceeded) {
  Outcome o;
  o.run.calls = {"67(1,3)", "21(2)", "68(1,3)", "67(1,3)"};
  o.run.ops = {67, 21, 68, 67};
  o.fault = Fault{4, 67, 119};
  o.failingOps = {21};
  EXPECT_TRUE(o.succeeded(0));
  // Counted from 1, so this names the call at index 0.
  o.failingCalls = {1};
  EXPECT_FALSE(o.succeeded(0));
  o.failingCalls = {};
  EXPECT_FALSE(o.succeeded(1));  // failed by the script
  EXPECT_TRUE(o.succeeded(2));
  EXPECT_FALSE(o.succeeded(3));  // failed by the loop
  EXPECT_EQ(o.count("67(1,3)"), 2u);
  // Of the two equal calls, index 0 succeeded and index 3 is the fault.
  EXPECT_EQ(o.successes("67(1,3)"), 1u);
  EXPECT_EQ(o.countOp(21), 1u);
  EXPECT_EQ(o.successesOp(21), 0u);
}

TEST_F(FaultLoopTest, ExpectationsNameTheTableAndTheLockHolder) {
  Outcome o;
  // The third call lies after the fault at ordinal 2, so it must not appear in the expected calls.
  o.clean.calls = {"36(1,5)", "69(1,&)", "55(1,&)"};
  o.fault = Fault{2, 69, 9};
  const Expected expected = reported(o, "CUSTOMER", {"68(1,3)"});
  EXPECT_EQ(expected.text, "PDX:'CUSTOMER': Record is locked by USER2");
  EXPECT_EQ(expected.lastResult, 9);
  EXPECT_EQ(expected.calls, (Calls{"36(1,5)", "69(1,&)", "68(1,3)", "76(80,&)"}));
  // 15 brings no lock holder, but tableText adds its file hint, which the bare text lacks.
  o.fault.code = 15;
  EXPECT_EQ(bare(o).text, "Multiple engine net files found");
  EXPECT_EQ(reported(o, "CUSTOMER").text,
            "PDX:'CUSTOMER': Multiple engine net files found - Delete all Servolan *.NET and "
            "*.LCK Files");
}

}  // namespace
}  // namespace zt::testing
