// tables_fixture.h: what the table tests share: a traced session under the
// scripted engine, the ORDERS table and its definition, and the trace
// lines written since the session started.
#pragma once

#include <string>
#include <vector>

#include "database_pointer.h"
#include "error_text.h"
#include "library_fixture.h"
#include "scripted_engine.h"
#include "session_state.h"
#include "table_samples.h"
#include "zamshare.h"
#include "zamtable.h"

namespace zt::testing {

using Calls = std::vector<std::string>;

class TablesTest : public LibraryTest {
 protected:
  TablesTest() {
    EXPECT_EQ(PDXSTART("USER1", 0, 0, "T", 0, 1, 0, 0, 0), nullptr);
    startOfTrace_ = traceFile().size();
    engine_.clearCalls();
    setName("ORDERS");
  }
  ~TablesTest() override {
    if (table_.databasePointer) ZAMFREE(table_.databasePointer);
  }

  void setName(const std::string &name) { table_ = closedTable(name, table_.openMode); }

  // Opens ORDERS in mode 2 and forgets the calls and trace lines of it.
  void openOrders() {
    table_.openMode = 2;
    ASSERT_EQ(PDXOPEN(&table_, &orders_.definition, 0), nullptr);
    forgetTrace();
    engine_.clearCalls();
  }
  DatabasePointer &state() { return *table_.databasePointer; }
  // The table's state, read by value.
  DatabasePointer *pointer() const { return stateOf(table_); }

  // The trace lines written since the session started (or forgetTrace).
  std::string traced() const { return traceFile().substr(startOfTrace_); }
  void forgetTrace() { startOfTrace_ = traceFile().size(); }

  ScriptedEngine engine_;
  OrdersDefinition orders_;
  DbTable table_{};
  size_t startOfTrace_ = 0;
};

}  // namespace zt::testing
