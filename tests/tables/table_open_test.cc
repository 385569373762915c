// table_open_test.cc: PDXOPEN against the scripted engine: the engine calls
// and trace lines of each mode, the one rebuild of a damaged primary
// index, the clean-up after a late failure, and refused arguments.
#include <filesystem>
#include <fstream>

#include "tables_fixture.h"

namespace zt::testing {
namespace {

using std::filesystem::exists;
// The stream is a temporary, so it is flushed and closed when the statement ends: the file is on
// disk before PDXOPEN runs. An existing file is cut to the new text. The tests ask only whether
// the file is gone afterwards, not what it held.
void touch(const std::string &path) {
  std::ofstream(path) << "stamp";
}

// The calls that add the ORDERS indexes, the composite getting number 9.
const Calls kOrdersIndexCalls = {"42(ORDERS,1,[1],0)", "42(ORDERS,1,[3],2)",
                                 "79(ORDERS,2,[2,3],2,1,&)", "42(ORDERS,1,[9],2)"};

// Joins the parts in the order given. The tests compare whole call lists, so a missing, extra or
// swapped engine call fails them, not only a wrong argument.
Calls concat(std::initializer_list<Calls> parts) {
  Calls all;
  for (const Calls &part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Every IndexMap call in these tests answers 9, which is why kOrdersIndexCalls ends by adding an
// index on "field" 9: the number the composite was given is passed on to the IndexAdd that
// follows.
class OpenTest : public TablesTest {
 protected:
  OpenTest() { engine_.always(EngineOp::IndexMap, withValue(9)); }
};

// The two handles differ (11 for the table, 12 for the record buffer) so that the call list shows
// which one each step was given: 19 takes the table, 21 the buffer. The 77 is there to be seen
// reset to 0 by the open.
TEST_F(OpenTest, CreateAddsPrimaryKeyThenUsedSlotsInOrderThenOpens) {
  table_.openMode = 1;
  table_.recordNumber = 77;
  engine_.on(EngineOp::TableOpen, withValue(11));
  engine_.on(EngineOp::BufferOpen, withValue(12));
  EXPECT_EQ(PDXOPEN(&table_, &orders_.definition, 0), nullptr);
  EXPECT_EQ(engine_.calls(), concat({{"53(ORDERS,&)", "10(ORDERS,3,[ID,NAME,CITY],[N,A20,A20])"},
                                     kOrdersIndexCalls,
                                     {"8(ORDERS,&,0,1)", "19(11,&)", "21(12)"}}));
  EXPECT_EQ(traced(), "T: Db Open 'ORDERS' Mode: 1\r\nT: Db Index Map 'ORDERS'\r\n");
  ASSERT_NE(pointer(), nullptr);
  EXPECT_EQ(state().tableHandle, 11);
  EXPECT_EQ(state().recordHandle, 12);
  EXPECT_EQ(state().recordLock, 0);
  EXPECT_EQ(state().recordDeleted, 0);
  EXPECT_EQ(state().tableLock, 0);
  EXPECT_EQ(state().memoRecord, nullptr);
  EXPECT_EQ(state().fieldNames, orders_.definition.fieldNames);
  EXPECT_EQ(state().fieldTypes, orders_.definition.fieldTypes);
  EXPECT_EQ(state().fieldCount, 3);
  // The braces copy the field, since EXPECT_EQ binds its arguments by reference; stateOf does the
  // same for the state pointer.
  EXPECT_EQ(int32_t{table_.recordNumber}, 0);
}

TEST_F(OpenTest, CreateWithoutAnyIndexAddsNone) {
  table_.openMode = 1;
  // A copy, so that clearing its key pointers leaves orders_ intact. Only the pointers are
  // cleared, not the counts: a null keyFields alone has to mark an index as unused.
  DbDefinition plain = orders_.definition;
  plain.primaryKey.keyFields = nullptr;
  for (IndexSpec &slot : plain.secondaryIndexes) slot.keyFields = nullptr;
  EXPECT_EQ(PDXOPEN(&table_, &plain, 0), nullptr);
  // Exists check, create, open, buffer open, buffer empty: neither an index map (79) nor an index
  // add (42) comes between.
  EXPECT_EQ(engine_.ordinals(), (std::vector<int>{53, 10, 8, 19, 21}));
}

TEST_F(OpenTest, ModesTwoToFourOpenTheExistingTableOnTheGivenIndex) {
  for (int8_t mode : {2, 3, 4}) {
    SCOPED_TRACE(mode);
    table_.openMode = mode;
    // The index number 3 must arrive as the third argument of engine call 8. The three modes give
    // the same calls and differ only in the traced number.
    EXPECT_EQ(PDXOPEN(&table_, &orders_.definition, 3), nullptr);
    EXPECT_EQ(engine_.calls(), (Calls{"8(ORDERS,&,3,1)", "19(1,&)", "21(2)"}));
    EXPECT_EQ(traced(), "T: Db Open 'ORDERS' Mode: " + std::to_string(mode) + "\r\n");
    // Each successful open leaves a new state block in the table. The fixture's destructor frees
    // just the last one, so each round frees its own, and clears the pointer so that the
    // destructor does not free it a second time.
    ZAMFREE(table_.databasePointer);
    table_.databasePointer = nullptr;
    engine_.clearCalls();
    forgetTrace();
  }
}

TEST_F(OpenTest, OtherModesAreRefusedWithNothingElseDone) {
  for (int8_t mode : {0, 5, -1}) {
    SCOPED_TRACE(mode);
    // A marker value: that it is still 42 afterwards shows the mode is refused before anything
    // records a result.
    session().lastResult = 42;
    table_.openMode = mode;
    EXPECT_STREQ(PDXOPEN(&table_, &orders_.definition, 0), "Invalid open mode");
    EXPECT_TRUE(engine_.calls().empty());
    EXPECT_EQ(session().lastResult, 42);
    EXPECT_EQ(traced(), "T: Db Open 'ORDERS' Mode: " + std::to_string(mode) + "\r\n");
    EXPECT_EQ(pointer(), nullptr);
    forgetTrace();
  }
}

TEST_F(OpenTest, CreateOnAnExistingTableCreatesNothing) {
  table_.openMode = 1;
  session().lastResult = 42;
  engine_.on(EngineOp::TableExists, withValue(1));
  EXPECT_STREQ(PDXOPEN(&table_, &orders_.definition, 0), "Table already Exists");
  EXPECT_EQ(engine_.calls(), (Calls{"53(ORDERS,&)"}));
  // Unlike a refused mode, this replaces the 42: the exists call itself succeeded, with the answer
  // 1, so the result is 0 and no Error line is traced.
  EXPECT_EQ(session().lastResult, 0);
  EXPECT_EQ(traced(), "T: Db Open 'ORDERS' Mode: 1\r\n");
}

TEST_F(OpenTest, EachFailingCreateStepStopsWithItsText) {
  struct Case {
    EngineOp op;
    int16_t code;
    Calls calls;
    const char *text;
  };
  // Each list ends with the call that fails, so nothing may follow it: after the first index add
  // fails, for example, the other indexes are not tried and the table is not opened.
  const Case cases[] = {
      {EngineOp::TableExists, 78, {"53(ORDERS,&)"}, "PDX:'ORDERS': Engine not initialized"},
      {EngineOp::TableCreate,
       2,
       {"53(ORDERS,&)", "10(ORDERS,3,[ID,NAME,CITY],[N,A20,A20])"},
       "PDX:'ORDERS': Directory not found"},
      {EngineOp::IndexAdd,
       97,
       {"53(ORDERS,&)", "10(ORDERS,3,[ID,NAME,CITY],[N,A20,A20])", "42(ORDERS,1,[1],0)"},
       "PDX:'ORDERS': Key violation"},
  };
  table_.openMode = 1;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    engine_.on(c.op, fail(c.code));
    EXPECT_STREQ(PDXOPEN(&table_, &orders_.definition, 0), c.text);
    EXPECT_EQ(engine_.calls(), c.calls);
    EXPECT_EQ(session().lastResult, c.code);
    EXPECT_EQ(traced(),
              "T: Db Open 'ORDERS' Mode: 1\r\nT: Error '" + std::string(c.text) + "'\r\n");
    EXPECT_EQ(pointer(), nullptr);
    engine_.clearCalls();
    forgetTrace();
  }
}

TEST_F(OpenTest, OutOfDatePrimaryIndexIsRebuiltOnce) {
  touch("ORDERS.px");
  table_.openMode = 2;
  // Scripts the first open only. The second open, after the indexes were added again, gets the
  // default success with handle 1.
  engine_.on(EngineOp::TableOpen, fail(8));
  EXPECT_EQ(PDXOPEN(&table_, &orders_.definition, 0), nullptr);
  EXPECT_EQ(boxes_.messages(), (Calls{"ORDERS: Rebuilding out of date primary index"}));
  EXPECT_FALSE(exists("ORDERS.px"));
  EXPECT_EQ(
      engine_.calls(),
      concat({{"8(ORDERS,&,0,1)"}, kOrdersIndexCalls, {"8(ORDERS,&,0,1)", "19(1,&)", "21(2)"}}));
  EXPECT_EQ(traced(), "T: Db Open 'ORDERS' Mode: 2\r\nT: Db Index Map 'ORDERS'\r\n")
      << "the notice is not traced";
  EXPECT_NE(pointer(), nullptr);
}

// Code 7 takes the same path as code 8. This test makes no ORDERS.px, so the rebuild must also
// cope with having no index file to delete.
TEST_F(OpenTest, CorruptedPrimaryIndexIsRebuiltToo) {
  table_.openMode = 3;
  engine_.on(EngineOp::TableOpen, fail(7));
  EXPECT_EQ(PDXOPEN(&table_, &orders_.definition, 0), nullptr);
  EXPECT_EQ(boxes_.messages().size(), 1u);
}

TEST_F(OpenTest, RebuildThatDoesNotCureTheOpenReportsTheSecondResult) {
  for (int16_t second : {8, 7}) {
    SCOPED_TRACE(second);
    // The messages pile up over the rounds, so the notice is counted from here.
    const size_t boxesBefore = boxes_.messages().size();
    table_.openMode = 2;
    // Scripted results are used up in order: the first open gets 8 and starts the rebuild, the
    // open after it gets `second`. Even another 8 must not start a second rebuild, or a damaged
    // table could loop without end.
    engine_.on(EngineOp::TableOpen, fail(8));
    engine_.on(EngineOp::TableOpen, fail(second));
    const std::string text = std::string("PDX:'ORDERS': ") + lookupErrorText(second);
    EXPECT_EQ(PDXOPEN(&table_, &orders_.definition, 0), text);
    EXPECT_EQ(boxes_.messages().size(), boxesBefore + 1) << "one notice, no second one";
    EXPECT_EQ(engine_.calls(),
              concat({{"8(ORDERS,&,0,1)"}, kOrdersIndexCalls, {"8(ORDERS,&,0,1)"}}));
    EXPECT_EQ(session().lastResult, second);
    EXPECT_EQ(traced(), "T: Db Open 'ORDERS' Mode: 2\r\nT: Db Index Map 'ORDERS'\r\nT: Error '" +
                            text + "'\r\n");
    EXPECT_EQ(pointer(), nullptr);
    engine_.clearCalls();
    forgetTrace();
  }
}

// Code 120 stands for the failures that adding indexes cannot cure: one open call, no notice, and
// the text of that first result.
TEST_F(OpenTest, OtherOpenFailuresAreNotRebuilt) {
  table_.openMode = 2;
  engine_.on(EngineOp::TableOpen, fail(120));
  EXPECT_STREQ(PDXOPEN(&table_, &orders_.definition, 0), "PDX:'ORDERS': Table was not found");
  EXPECT_EQ(engine_.calls(), (Calls{"8(ORDERS,&,0,1)"}));
  EXPECT_TRUE(boxes_.messages().empty());
}

TEST_F(OpenTest, RebuildStopsAtAnIndexThatCannotBeAddedAgain) {
  table_.openMode = 2;
  engine_.on(EngineOp::TableOpen, fail(8));
  // The caller gets the result of the failed index add (97), not the 8 that started the rebuild,
  // and the open is not tried again.
  engine_.on(EngineOp::IndexAdd, fail(97));
  EXPECT_STREQ(PDXOPEN(&table_, &orders_.definition, 0), "PDX:'ORDERS': Key violation");
  EXPECT_EQ(engine_.calls(), (Calls{"8(ORDERS,&,0,1)", "42(ORDERS,1,[1],0)"}));
}

// The longest name makes the longest texts: 127 characters plus ".px" give a file name of 130, and
// the notice adds 38 to reach 165. Both are longer than the name field, so neither may be built in
// a buffer of that size.
TEST_F(OpenTest, RebuildNoticeAndIndexFileFitA127CharacterName) {
  const std::string name = longName(127);
  setName(name);
  touch(name + ".px");
  table_.openMode = 2;
  engine_.on(EngineOp::TableOpen, fail(8));
  EXPECT_EQ(PDXOPEN(&table_, &orders_.definition, 0), nullptr);
  EXPECT_EQ(boxes_.messages(), (Calls{name + ": Rebuilding out of date primary index"}));
  EXPECT_FALSE(exists(name + ".px"));
}

// Once the engine opened the table, a failing later step closes what was
// opened again; those closes change neither the text nor lastResult.
TEST_F(OpenTest, LateFailureClosesTheRecordBufferAndTableAgain) {
  struct Case {
    EngineOp failing;
    int16_t code;
    Calls calls;
  };
  // Only what was opened is closed, in reverse order. When the buffer open fails there is just
  // table 11 to close; when emptying fails, buffer 12 goes before table 11.
  const Case cases[] = {
      {EngineOp::BufferOpen, 103, {"8(ORDERS,&,0,1)", "19(11,&)", "9(11)"}},
      {EngineOp::BufferEmpty, 104, {"8(ORDERS,&,0,1)", "19(11,&)", "21(12)", "20(12)", "9(11)"}},
  };
  table_.openMode = 2;
  engine_.always(EngineOp::TableOpen, withValue(11));
  engine_.always(EngineOp::BufferOpen, withValue(12));
  engine_.always(EngineOp::BufferClose, fail(76));
  engine_.always(EngineOp::TableClose, fail(76));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.code);
    // A result scripted with on() goes before the one set by always(), so BufferOpen fails in the
    // first round and gives 12 again in the second.
    engine_.on(c.failing, fail(c.code));
    const std::string text = std::string("PDX:'ORDERS': ") + lookupErrorText(c.code);
    EXPECT_EQ(PDXOPEN(&table_, &orders_.definition, 0), text);
    EXPECT_EQ(engine_.calls(), c.calls);
    EXPECT_EQ(session().lastResult, c.code);
    EXPECT_EQ(traced(), "T: Db Open 'ORDERS' Mode: 2\r\nT: Error '" + text + "'\r\n");
    EXPECT_EQ(pointer(), nullptr);
    engine_.clearCalls();
    forgetTrace();
  }
}

TEST_F(OpenTest, UnusableArgumentsAreRefusedWithoutAnEngineCall) {
  struct Case {
    const char *what;
    // Takes both the definition and the pointer to be passed, by reference, so a case can spoil a
    // member or replace the pointer itself.
    void (*spoil)(DbDefinition &, DbDefinition *&);
  };
  // The null name is the second entry and the null type the last, so a check of the first entries
  // alone would not pass.
  const Case cases[] = {
      {"no definition", [](DbDefinition &, DbDefinition *&given) { given = nullptr; }},
      {"no names", [](DbDefinition &d, DbDefinition *&) { d.fieldNames = nullptr; }},
      {"no types", [](DbDefinition &d, DbDefinition *&) { d.fieldTypes = nullptr; }},
      {"a null name", [](DbDefinition &d, DbDefinition *&) { d.fieldNames[1] = nullptr; }},
      {"a null type", [](DbDefinition &d, DbDefinition *&) { d.fieldTypes[2] = nullptr; }},
  };
  for (int8_t mode : {1, 2}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.what) + " in mode " + std::to_string(mode));
      // Built anew each round, since a spoiled definition would carry its null into the next case.
      OrdersDefinition fresh;
      DbDefinition *given = &fresh.definition;
      c.spoil(fresh.definition, given);
      table_.openMode = mode;
      EXPECT_STREQ(PDXOPEN(&table_, given, 0), "PDX:'ORDERS': Invalid argument");
      EXPECT_TRUE(engine_.calls().empty());
      EXPECT_EQ(session().lastResult, 33);
      EXPECT_EQ(pointer(), nullptr);
    }
  }
}

TEST_F(OpenTest, NullTableIsRefusedWithoutATraceLine) {
  EXPECT_STREQ(PDXOPEN(nullptr, &orders_.definition, 0), "PDX:'': Invalid argument");
  EXPECT_TRUE(engine_.calls().empty());
  EXPECT_EQ(session().lastResult, 33);
  // The "Db Open" line is left out, as there is no table to take a name and mode from; the Error
  // line is still written, with an empty name.
  EXPECT_EQ(traced(), "T: Error 'PDX:'': Invalid argument'\r\n");
}

TEST_F(OpenTest, UnterminatedNameIsRefusedAndNeverReadPast) {
  // Fills the whole field, leaving no terminating zero, so the length has to be bounded by the
  // field's size.
  std::memset(table_.name, 'N', sizeof table_.name);
  table_.openMode = 2;
  const std::string shown(127, 'N');
  const std::string text = "PDX:'" + shown + "': Table name is invalid";
  // The full text is 5 + 127 + 24 = 156 characters. Cut to 127 it holds the prefix and 122 of the
  // Ns, so the reason is lost from the text and only lastResult (99) tells it.
  EXPECT_EQ(PDXOPEN(&table_, &orders_.definition, 0), text.substr(0, 127)) << "cut to its buffer";
  EXPECT_TRUE(engine_.calls().empty());
  EXPECT_EQ(session().lastResult, 99);
}

// The other side of the limit: 127 characters and the terminating zero just fill the field, and
// the engine gets the name uncut.
TEST_F(OpenTest, NameOf127CharactersIsOpened) {
  setName(longName(127));
  table_.openMode = 2;
  EXPECT_EQ(PDXOPEN(&table_, &orders_.definition, 0), nullptr);
  EXPECT_EQ(engine_.calls().front(), "8(" + longName(127) + ",&,0,1)");
}

}  // namespace
}  // namespace zt::testing
