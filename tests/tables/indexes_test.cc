// indexes_test.cc: PDXINDEXADD, PDXINDEXMAP, PDXINDEXDROP and PDXINDEXQUERY
// against the scripted engine: which engine call each kind makes, the
// composite index's name and number, the index file name, and refusals.
#include "tables_fixture.h"

namespace zt::testing {
namespace {

using IndexesTest = TablesTest;

// Calls the four index operations by table name, with no table opened first, on an engine double
// that records each call as "ordinal(arguments)" and gives back scripted results. The tests then
// compare the returned text (null on success), the session's lastResult, the recorded calls and
// the trace. An add is either one engine call, 42, or a pair: 79 defines a composite index and
// hands back a number, and 42 adds that number as its single field. Calls and trace pile up over a
// test, so loops clear both between rounds.
TEST_F(IndexesTest, EachKindMakesItsEngineCalls) {
  struct Case {
    const char *what;
    std::vector<int16_t> fields;
    // The count is given apart from the list because the two may disagree: kind 2 still adds one
    // field when the count is 0 or negative.
    int16_t count, kind;
    Calls calls;
    std::string trace;
  };
  // Only the rounds that define a composite index trace a line; a plain add that succeeds traces
  // nothing.
  const std::string mapLine = "T: Db Index Map 'ORDERS'\r\n";
  // With kind 2, a count above 1 switches to the composite path: fields 4, 2, 7 go to 79 with the
  // first field, 4, as the index's name, and 42 then adds the one field 21. Kind 3 takes that path
  // for any count here. With count 0 it sends an empty list but still names the index after field
  // 6, so the first field is read even then.
  const Case cases[] = {
      {"primary key", {1, 2}, 2, 1, {"42(ORDERS,2,[1,2],0)"}, ""},
      {"secondary, count 0", {4}, 0, 2, {"42(ORDERS,1,[4],2)"}, ""},
      {"secondary, count 1", {4}, 1, 2, {"42(ORDERS,1,[4],2)"}, ""},
      {"secondary, negative count", {4}, -2, 2, {"42(ORDERS,1,[4],2)"}, ""},
      {"secondary, count 3",
       {4, 2, 7},
       3,
       2,
       {"79(ORDERS,3,[4,2,7],4,1,&)", "42(ORDERS,1,[21],2)"},
       mapLine},
      {"composite, one field",
       {6},
       1,
       3,
       {"79(ORDERS,1,[6],6,1,&)", "42(ORDERS,1,[21],2)"},
       mapLine},
      {"composite, count 0", {6}, 0, 3, {"79(ORDERS,0,[],6,1,&)", "42(ORDERS,1,[21],2)"}, mapLine},
  };
  // Three rounds define a composite index, so the answer has to stand for the whole loop and not
  // for one call.
  engine_.always(EngineOp::IndexMap, withValue(21));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(PDXINDEXADD("ORDERS", c.fields.data(), c.count, c.kind), nullptr);
    EXPECT_EQ(engine_.calls(), c.calls);
    EXPECT_EQ(traced(), c.trace);
    engine_.clearCalls();
    forgetTrace();
  }
}

TEST_F(IndexesTest, EngineFailureOfTheAddIsReported) {
  const int16_t fields[] = {1};
  engine_.on(EngineOp::IndexAdd, fail(57));
  EXPECT_STREQ(PDXINDEXADD("ORDERS", fields, 1, 1), "PDX:'ORDERS': Cannot index on a Blob");
  EXPECT_EQ(session().lastResult, 57);
  EXPECT_EQ(traced(), "T: Error 'PDX:'ORDERS': Cannot index on a Blob'\r\n");
}

// The add needs the number that the definition hands back, so a failed 79 must end the operation
// with no 42 after it.
TEST_F(IndexesTest, FailedCompositeDefinitionStopsBeforeTheAdd) {
  const int16_t fields[] = {2, 3};
  engine_.on(EngineOp::IndexMap, fail(83));
  const char *text = PDXINDEXADD("ORDERS", fields, 2, 3);
  EXPECT_STREQ(text, "PDX:'ORDERS': Unable to perform operation on open table");
  // This compares addresses, not texts: the caller gets a pointer into the session's message
  // buffer and not a copy of its own.
  EXPECT_EQ(text, session().messageBuffer);
  EXPECT_EQ(engine_.ordinals(), (std::vector<int>{79}));
  EXPECT_EQ(traced(),
            "T: Db Index Map 'ORDERS'\r\n"
            "T: Error 'PDX:'ORDERS': Unable to perform operation on open table'\r\n");
}

TEST_F(IndexesTest, UnknownKindIsRefusedWithoutAnEngineCall) {
  const int16_t fields[] = {1};
  // 0 and 4 lie just outside the valid kinds 1 to 3, and -1 stands for the negative ones.
  for (int16_t kind : {0, 4, -1}) {
    SCOPED_TRACE(kind);
    // Cleared so that the 33 read below can only come from this round's call.
    session().lastResult = 0;
    EXPECT_STREQ(PDXINDEXADD("ORDERS", fields, 1, kind), "PDX:'ORDERS': Invalid argument");
    EXPECT_EQ(session().lastResult, 33);
    EXPECT_TRUE(engine_.calls().empty());
    EXPECT_EQ(traced(), "T: Error 'PDX:'ORDERS': Invalid argument'\r\n");
    forgetTrace();
  }
}

// Kind 2 with count 0 is refused too, since it would pass one field whatever the count. The two
// rounds that take the composite path trace their map line before the refusal, so the pointer is
// tested after that line; the others trace the error alone.
TEST_F(IndexesTest, NullKeyFieldsAreRefusedWhereTheEngineWouldReadThem) {
  struct Case {
    int16_t count, kind;
    std::string trace;
  };
  const std::string refused = "T: Error 'PDX:'ORDERS': Invalid argument'\r\n";
  for (const Case &c : {Case{2, 1, refused}, Case{1, 2, refused}, Case{0, 2, refused},
                        Case{3, 2, "T: Db Index Map 'ORDERS'\r\n" + refused},
                        Case{1, 3, "T: Db Index Map 'ORDERS'\r\n" + refused}}) {
    SCOPED_TRACE(std::to_string(c.kind) + "/" + std::to_string(c.count));
    EXPECT_STREQ(PDXINDEXADD("ORDERS", nullptr, c.count, c.kind), "PDX:'ORDERS': Invalid argument");
    EXPECT_EQ(session().lastResult, 33);
    EXPECT_TRUE(engine_.calls().empty());
    EXPECT_EQ(traced(), c.trace);
    forgetTrace();
  }
}

// A null list is passed on only when a primary key also has count 0; the same null with count 2 is
// refused in the test above.
TEST_F(IndexesTest, PrimaryKeyWithoutFieldsIsLeftToTheEngine) {
  EXPECT_EQ(PDXINDEXADD("ORDERS", nullptr, 0, 1), nullptr);
  EXPECT_EQ(engine_.calls(), (Calls{"42(ORDERS,0,null,0)"}));
}

TEST_F(IndexesTest, DbTableServesAsTheName) {
  const int16_t fields[] = {3};
  EXPECT_EQ(PDXINDEXADD(table_.name, fields, 1, 2), nullptr);
  // A caller may pass the DbTable itself where a name is expected, and this must record the same
  // engine call as passing its name.
  EXPECT_EQ(PDXINDEXADD(reinterpret_cast<const char *>(&table_), fields, 1, 2), nullptr);
  EXPECT_EQ(engine_.calls(), (Calls{"42(ORDERS,1,[3],2)", "42(ORDERS,1,[3],2)"}));
}

TEST_F(IndexesTest, MapNamesTheIndexAfterItsFirstFieldAndHandsBackItsNumber) {
  struct Case {
    std::vector<int16_t> fields;
    int16_t mode;
    const char *call;
  };
  // The first field is handed on unchanged as the index's name, even at the int16_t minimum of
  // -32768, and the mode goes through as given.
  for (const Case &c : {Case{{3, 1}, 0, "79(ORDERS,2,[3,1],3,0,&)"},
                        Case{{-32768, 2}, 1, "79(ORDERS,2,[-32768,2],-32768,1,&)"}}) {
    SCOPED_TRACE(c.call);
    // 260 does not fit in eight bits, so a number cut to a byte would come back as 4 and fail.
    engine_.on(EngineOp::IndexMap, withValue(260));
    int16_t indexNo = -1;
    EXPECT_EQ(PDXINDEXMAP("ORDERS", c.fields.data(), 2, c.mode, &indexNo), nullptr);
    EXPECT_EQ(indexNo, 260);
    EXPECT_EQ(engine_.calls(), Calls{c.call});
    EXPECT_EQ(traced(), "T: Db Index Map 'ORDERS'\r\n");
    engine_.clearCalls();
    forgetTrace();
  }
}

TEST_F(IndexesTest, MapRefusesNullPointersAfterItsTraceLine) {
  const int16_t fields[] = {1};
  int16_t indexNo = 0;
  EXPECT_STREQ(PDXINDEXMAP("ORDERS", fields, 1, 1, nullptr), "PDX:'ORDERS': Invalid argument");
  EXPECT_STREQ(PDXINDEXMAP("ORDERS", nullptr, 1, 1, &indexNo), "PDX:'ORDERS': Invalid argument");
  EXPECT_TRUE(engine_.calls().empty());
  EXPECT_EQ(traced(),
            "T: Db Index Map 'ORDERS'\r\nT: Error 'PDX:'ORDERS': Invalid argument'\r\n"
            "T: Db Index Map 'ORDERS'\r\nT: Error 'PDX:'ORDERS': Invalid argument'\r\n");
}

TEST_F(IndexesTest, DropAlwaysDropsIndexZero) {
  EXPECT_EQ(PDXINDEXDROP("CUSTOMER"), nullptr);
  // Scripted after the first drop, so CUSTOMER succeeds and only ORDERS fails.
  engine_.on(EngineOp::IndexDrop, fail(120));
  EXPECT_STREQ(PDXINDEXDROP("ORDERS"), "PDX:'ORDERS': Table was not found");
  EXPECT_EQ(engine_.calls(), (Calls{"43(CUSTOMER,0)", "43(ORDERS,0)"}));
  EXPECT_EQ(session().lastResult, 120);
  EXPECT_EQ(traced(), "T: Error 'PDX:'ORDERS': Table was not found'\r\n") << "no line of its own";
}

TEST_F(IndexesTest, QueryAsksAboutTheIndexFileAndLeavesTheNumber) {
  struct Case {
    int16_t indexNo;
    const char *call;
    const char *trace;
  };
  // The file name is the table name, ".X" and the number as unsigned 16-bit hex with at least two
  // digits: 10 gives 0a, -1 gives ffff and 300 gives 12c. The trace shows the same number as
  // signed decimal.
  for (const Case &c :
       {Case{10, "80(ORDERS.X0a,&,&,&,&,&)", "T: Db Index Query 'ORDERS' 10\r\n"},
        Case{-1, "80(ORDERS.Xffff,&,&,&,&,&)", "T: Db Index Query 'ORDERS' -1\r\n"},
        Case{300, "80(ORDERS.X12c,&,&,&,&,&)", "T: Db Index Query 'ORDERS' 300\r\n"}}) {
    SCOPED_TRACE(c.call);
    // The scripted 99 differs from each number asked about, so a query that wrote the engine's
    // answer back to the caller would show.
    engine_.on(EngineOp::IndexDescribe, withValue(99));
    int16_t indexNo = c.indexNo;
    EXPECT_EQ(PDXINDEXQUERY("ORDERS", &indexNo), nullptr);
    EXPECT_EQ(indexNo, c.indexNo);
    EXPECT_EQ(engine_.calls(), Calls{c.call});
    EXPECT_EQ(traced(), c.trace);
    engine_.clearCalls();
    forgetTrace();
  }
}

// The engine is asked about ORDERS.X0a, but the error text must carry the name the caller gave.
TEST_F(IndexesTest, QueryFailureNamesTheTableNotTheFile) {
  const int16_t indexNo = 10;
  engine_.on(EngineOp::IndexDescribe, fail(121));
  EXPECT_STREQ(PDXINDEXQUERY("ORDERS", &indexNo), "PDX:'ORDERS': Secondary index was not found");
  EXPECT_EQ(session().lastResult, 121);
}

TEST_F(IndexesTest, QueryFileNameFitsA127CharacterName) {
  const std::string name = longName(127);
  // A positive number with four hex digits makes the suffix its longest: ".X7fff" adds 6
  // characters to the 127, so the file name needs room for 133 and its terminator.
  const int16_t indexNo = 0x7fff;
  EXPECT_EQ(PDXINDEXQUERY(name.c_str(), &indexNo), nullptr);
  EXPECT_EQ(engine_.calls(), Calls{"80(" + name + ".X7fff,&,&,&,&,&)"});
}

// The query's own trace line shows the index number, so a null pointer is refused before that line
// is traced.
TEST_F(IndexesTest, QueryWithoutAnIndexNumberIsRefused) {
  EXPECT_STREQ(PDXINDEXQUERY("ORDERS", nullptr), "PDX:'ORDERS': Invalid argument");
  EXPECT_TRUE(engine_.calls().empty());
  EXPECT_EQ(traced(), "T: Error 'PDX:'ORDERS': Invalid argument'\r\n");
}

// Null names and names past 127 characters never reach the engine.
TEST_F(IndexesTest, UnusableNamesAreRefused) {
  const int16_t fields[] = {1};
  int16_t indexNo = 1;
  const std::string tooLong = longName(128);
  struct Case {
    const char *name;
    const char *text;
    int16_t code;
  };
  // The text is cut at 127 characters. The opening "PDX:'" takes 5 of them, which leaves 122 for
  // the name, so the closing quote and the message itself fall away.
  const std::string tooLongText =
      ("PDX:'" + longName(127) + "': Table name is invalid").substr(0, 127);
  for (const Case &c : {Case{nullptr, "PDX:'': Invalid argument", 33},
                        Case{tooLong.c_str(), tooLongText.c_str(), 99}}) {
    SCOPED_TRACE(c.code);
    EXPECT_STREQ(PDXINDEXADD(c.name, fields, 1, 1), c.text);
    EXPECT_STREQ(PDXINDEXMAP(c.name, fields, 1, 1, &indexNo), c.text);
    EXPECT_STREQ(PDXINDEXDROP(c.name), c.text);
    EXPECT_STREQ(PDXINDEXQUERY(c.name, &indexNo), c.text);
    EXPECT_EQ(session().lastResult, c.code);
    EXPECT_TRUE(engine_.calls().empty());
  }
}

}  // namespace
}  // namespace zt::testing
