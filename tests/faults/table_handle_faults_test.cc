// table_handle_faults_test.cc: the fault loop over the exports on a table
// handle: PDXOPEN in both open modes and with the one rebuild of a damaged
// primary index, PDXCLOSE with and without a table lock, PDXLOCK,
// PDXUNLOCK, PDXNORECS, PDXREFRESH and PDXCHANGED.
#include <algorithm>
#include <cstdlib>
#include <functional>

#include "../tables/tables_fixture.h"
#include "fault_loop.h"

namespace zt::testing {
namespace {

const std::string kOrders = "ORDERS";
constexpr int16_t kUntouchedResult = 4242;  // lastResult before every replay
constexpr int32_t kUntouchedNumber = 77;    // recordNumber before every open
const std::string kRebuildNotice = "ORDERS: Rebuilding out of date primary index";
// The calls that add the ORDERS indexes, the composite getting number 9.
const Calls kOrdersIndexCalls = {"42(ORDERS,1,[1],0)", "42(ORDERS,1,[3],2)",
                                 "79(ORDERS,2,[2,3],2,1,&)", "42(ORDERS,1,[9],2)"};

enum Op : int {
  opTableOpen = 8,
  opTableClose = 9,
  opBufferOpen = 19,
  opBufferClose = 20,
  opBufferEmpty = 21,
  opTableLock = 67,
  opTableUnlock = 68,
  opTableChanged = 73,
  opTableRefresh = 74,
};

bool damagesPrimaryIndex(int16_t code) {
  return code == 7 || code == 8;
}

size_t opensBefore(const Outcome &o, size_t index) {
  return static_cast<size_t>(std::count(
      o.clean.ops.begin(), o.clean.ops.begin() + static_cast<std::ptrdiff_t>(index), opTableOpen));
}

// The open: a primary index found damaged (7, 8) by the call's first open
// is rebuilt (the indexes added again) and the open tried once more; any
// other answer, and any answer of the second open, is reported.
Expected expectOpen(const Outcome &o) {
  const size_t index = o.fault.ordinal - 1;
  if (opensBefore(o, index) != 0 || !damagesPrimaryIndex(o.fault.code)) return reported(o, kOrders);
  if (opensBefore(o, o.clean.ops.size()) == 2) return asClean(o);  // it rebuilds anyway
  Calls calls = upToFault(o);
  calls.insert(calls.end(), kOrdersIndexCalls.begin(), kOrdersIndexCalls.end());
  calls.insert(calls.end(), o.clean.calls.begin() + static_cast<std::ptrdiff_t>(index),
               o.clean.calls.end());
  return diverted(o, calls, TraceCheck::NoErrorLine);
}

// How the exports on a table handle treat the failure of each call.
Expected expectTableCall(const Outcome &o) {
  switch (o.fault.op) {
    case opTableChanged:  // PDXREFRESH's and PDXCHANGED's answers are not recorded
    case opTableRefresh:
      return unrecorded(o, kOrders, kUntouchedResult);
    case opTableOpen:
      return expectOpen(o);
    case opBufferOpen:  // no DatabasePointer will reach the table: it is closed again
      return reported(o, kOrders, {}, {"9(1)"});
    case opBufferEmpty:
      return reported(o, kOrders, {}, {"20(2)", "9(1)"});
    default:
      return reported(o, kOrders);
  }
}

class TableFaultTest : public TablesTest {
 protected:
  // A closed ORDERS table in `openMode`; the composite index the engine
  // defines gets number 9.
  void freshTable(int8_t openMode) {
    session().lastResult = kUntouchedResult;
    table_ = closedTable(kOrders, openMode);
    table_.recordNumber = kUntouchedNumber;
    engine_.always(EngineOp::IndexMap, withValue(9));
  }

  // ORDERS opened, holding table lock `lockCode` when it is not 0.
  void openWithLock(int16_t lockCode) {
    freshTable(2);
    openOrders();
    if (lockCode) {
      ASSERT_EQ(PDXLOCK(&table_, lockCode), nullptr);
    }
    session().lastResult = kUntouchedResult;
  }

  // What an open left: the table open exactly when it succeeded, as a new
  // DatabasePointer; every engine handle the call opened otherwise closed
  // again; the rebuild notice once when the first open found the primary
  // index damaged.
  void expectOpenLeft(const Outcome &o, bool firstOpenFails) {
    const bool open = !o.run.text;
    ASSERT_EQ(pointer() != nullptr, open);
    EXPECT_EQ(o.successesOp(opTableOpen), o.countOp(opTableClose) + open);
    EXPECT_EQ(o.successesOp(opBufferOpen), o.countOp(opBufferClose) + open);
    const auto first = std::find(o.run.ops.begin(), o.run.ops.end(), opTableOpen);
    const bool faultAtFirst = first != o.run.ops.end() &&
                              static_cast<size_t>(first - o.run.ops.begin()) + 1 == o.fault.ordinal;
    const bool rebuilt = first != o.run.ops.end() &&
                         (faultAtFirst ? damagesPrimaryIndex(o.fault.code) : firstOpenFails);
    EXPECT_EQ(std::count(o.run.boxes.begin(), o.run.boxes.end(), kRebuildNotice), rebuilt ? 1 : 0);
    if (open) {
      EXPECT_EQ(state().recordLock, 0);
      EXPECT_EQ(state().tableLock, 0);
      EXPECT_EQ(state().recordDeleted, 0);
      EXPECT_EQ(state().memoRecord, nullptr);
    }
    EXPECT_EQ(int32_t{table_.recordNumber}, open ? 0 : kUntouchedNumber);
  }

  // The table lock the engine holds after the run, followed through the
  // calls that succeeded, is the one in tableLock, where PDXUNLOCK and
  // PDXCLOSE find it.
  void expectTableLock(const Outcome &o, int16_t before) {
    long held = before;
    for (size_t i = 0; i < o.run.calls.size(); ++i) {
      if (!o.succeeded(i)) continue;
      const std::string &call = o.run.calls[i];
      const long code = std::strtol(call.c_str() + (call.rfind(',') + 1), nullptr, 10);
      if (o.run.ops[i] == opTableLock) held = code;
      if (o.run.ops[i] == opTableUnlock && held == code) held = 0;
    }
    if (pointer()) {
      EXPECT_EQ(long{state().tableLock}, held);
    } else {
      EXPECT_EQ(held, 0) << "a table lock left on a closed table";
    }
  }

  // With the engine failing nothing, the table closes, opens again and
  // closes again.
  void expectNextCallsWork() {
    engine_.reset();
    if (pointer()) {
      EXPECT_EQ(PDXCLOSE(&table_), nullptr);
    }
    table_.openMode = 2;
    EXPECT_EQ(PDXOPEN(&table_, &orders_.definition, 0), nullptr);
    EXPECT_EQ(PDXCLOSE(&table_), nullptr);
    EXPECT_EQ(pointer(), nullptr);
  }

  // The loop over an export on the open table: `act` on ORDERS holding
  // table lock `lockCode`; `left` checks what is particular to it.
  void runOnOpenTable(const std::string &name, int16_t lockCode, std::function<const char *()> act,
                      std::function<void(const Outcome &)> left = {}) {
    loop_.run(FaultScenario{
        .name = name,
        .prepare = [&] { openWithLock(lockCode); },
        .act = act,
        .expect = expectTableCall,
        .after =
            [&](const Outcome &o) {
              expectTableLock(o, lockCode);
              if (left) left(o);
              expectNextCallsWork();
            },
    });
  }

  // The loop over PDXOPEN of ORDERS in `openMode`; when `rebuilding`, the
  // engine's first open answers 8 (out of date), so the open rebuilds.
  void runOpen(const std::string &name, int8_t openMode, bool rebuilding = false) {
    loop_.run(FaultScenario{
        .name = name,
        .prepare =
            [&] {
              freshTable(openMode);
              if (rebuilding) engine_.on(EngineOp::TableOpen, fail(8));
            },
        .act = [&] { return PDXOPEN(&table_, &orders_.definition, 0); },
        .expect = expectTableCall,
        .after =
            [&](const Outcome &o) {
              expectOpenLeft(o, rebuilding);
              expectNextCallsWork();
            },
        .failingCalls = rebuilding ? std::set<size_t>{1} : std::set<size_t>{},
    });
  }

  FaultLoop loop_{engine_, boxes_};
};

TEST_F(TableFaultTest, OpenTheExistingTable) {
  runOpen("open", 2);
}

TEST_F(TableFaultTest, CreateThenOpen) {
  runOpen("create", 1);
}

TEST_F(TableFaultTest, OpenRebuildingTheOutOfDatePrimaryIndex) {
  runOpen("rebuild", 2, /*rebuilding=*/true);
}

TEST_F(TableFaultTest, CloseReleasingTheTableLock) {
  runOnOpenTable(
      "close with a table lock", 2, [&] { return PDXCLOSE(&table_); },
      [&](const Outcome &o) { EXPECT_EQ(pointer() == nullptr, !o.run.text); });
}

TEST_F(TableFaultTest, Close) {
  runOnOpenTable(
      "close", 0, [&] { return PDXCLOSE(&table_); },
      [&](const Outcome &o) { EXPECT_EQ(pointer() == nullptr, !o.run.text); });
}

TEST_F(TableFaultTest, Lock) {
  runOnOpenTable("lock", 0, [&] { return PDXLOCK(&table_, 2); });
}

TEST_F(TableFaultTest, Unlock) {
  runOnOpenTable("unlock", 1, [&] { return PDXUNLOCK(&table_); });
}

TEST_F(TableFaultTest, CountRecords) {
  int32_t count = 0;
  runOnOpenTable(
      "count", 0,
      [&] {
        engine_.on(EngineOp::RecordCount, withValue(42));
        count = 77;
        return PDXNORECS(&table_, &count);
      },
      [&](const Outcome &o) { EXPECT_EQ(count, o.run.text ? 0 : 42); });
}

// Both ask whether the table changed; PDXREFRESH then refreshes the view.
// Neither records the engine's answers.
TEST_F(TableFaultTest, RefreshAndChanged) {
  for (auto ask : {PDXREFRESH, PDXCHANGED}) {
    int16_t changed = 0;
    runOnOpenTable(
        ask == PDXREFRESH ? "refresh" : "changed", 0,
        [&] {
          engine_.on(EngineOp::TableChanged, withValue(1));
          changed = 5;
          return ask(&table_, &changed);
        },
        [&](const Outcome &o) {
          EXPECT_EQ(changed, o.run.text ? 0 : 1);
          EXPECT_EQ(o.run.lastResult, kUntouchedResult);
        });
  }
}

}  // namespace
}  // namespace zt::testing
