// records_fixture.h: what the record tests share: a traced session under
// the scripted engine, the open table CUSTOMER built by hand (table handle
// 1, record buffer 2, as the scripted engine gives them), record images
// laid out by the table's type strings, and memo texts from ZAMALLOC.
#pragma once

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "database_pointer.h"
#include "library_fixture.h"
#include "record_image.h"
#include "record_layout.h"
#include "scripted_engine.h"
#include "session_state.h"
#include "zamshare.h"
#include "zamtable.h"

namespace zt::testing {

using Calls = std::vector<std::string>;

// The 46-character memo text of the memo tests.
inline const std::string kLongMemo = "The quick brown fox jumps over the lazy dog 46";

class RecordsTest : public LibraryTest {
 protected:
  RecordsTest() : RecordsTest({"A10", "S", "D", "N", "M20"}) {}
  explicit RecordsTest(std::initializer_list<const char *> types) {
    for (const char *type : types) types_.push_back(type);
    EXPECT_EQ(PDXSTART("USER1", 0, 0, "T", 0, 1, 0, 0, 0), nullptr);
    std::strcpy(table_.name, "CUSTOMER");
    state_.tableHandle = 1;
    state_.recordHandle = 2;
    state_.fieldCount = static_cast<int16_t>(types_.size());
    state_.fieldTypes = const_cast<char **>(types_.data());
    table_.databasePointer = &state_;
    forgetTrace();
    engine_.clearCalls();
  }

  // The table's recordNumber, read by value (the field is packed, so the
  // test macros may not bind a reference to it).
  int32_t recordNumber() const { return table_.recordNumber; }

  Image image() const { return Image(recordLayout(state_.fieldTypes, state_.fieldCount)); }

  // The trace lines written since the fixture was set up (or forgetTrace).
  std::string traced() const { return traceFile().substr(startOfTrace_); }
  void forgetTrace() { startOfTrace_ = traceFile().size(); }

  // Scripts one field read of every kind of CUSTOMER: "SMITH", 7, the date
  // 1999-12-24 (decoded as month 12, day 24), 2.5 and the memo head "memo".
  void scriptFieldValues() {
    engine_.on(EngineOp::GetAlpha, withText("SMITH"));
    engine_.on(EngineOp::GetShort, withValue(7));
    engine_.on(EngineOp::GetDate, withValue(19991224));
    Reply number;
    number.number = 2.5;
    engine_.on(EngineOp::GetNumber, number);
    engine_.on(EngineOp::MemoHead, withText("memo"));
  }

  ScriptedEngine engine_;
  std::vector<const char *> types_;
  DatabasePointer state_{};
  DbTable table_{};
  size_t startOfTrace_ = 0;
};

// The calls of a successful inline read of every CUSTOMER field.
inline const Calls kReadFieldCalls = {"23(1,2)",       "33(2,1,11,&)",       "30(2,2,&)",
                                      "34(2,3,&)",     "44(19991224,&,&,&)", "31(2,4,&)",
                                      "95(2,5,21,&,&)"};

}  // namespace zt::testing
