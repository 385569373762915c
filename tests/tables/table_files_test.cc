// table_files_test.cc: PDXEXIST, PDXCOPY, PDXCOMPRESS, PDXTABDELETE and
// PDXTABRENAME against the scripted engine: their calls and trace lines,
// which name a failure text shows, and the not-found text's own buffer.
#include <functional>

#include "tables_fixture.h"

namespace zt::testing {
namespace {

using TableFilesTest = TablesTest;

// Checks the operations that take table names instead of an open table. Copy, delete and rename
// trace a line, make one engine call and return null or an error text that names the first
// argument. PDXEXIST returns null for a table that is there, and it has two kinds of text: a
// not-found answer in a buffer of its own, and an ordinary error text when the lookup itself
// fails. PDXCOMPRESS never gets as far as the engine.
TEST_F(TableFilesTest, ExistingTableGivesNull) {
  engine_.on(EngineOp::TableExists, withValue(1));
  EXPECT_EQ(PDXEXIST("CUSTOMER"), nullptr);
  EXPECT_EQ(engine_.calls(), (Calls{"53(CUSTOMER,&)"}));
  EXPECT_EQ(traced(), "T: Db Exist CUSTOMER\r\n");
}

TEST_F(TableFilesTest, MissingTableGivesTheNotFoundTextUntraced) {
  session().lastResult = 5;
  EXPECT_STREQ(PDXEXIST("CUSTOMER"), "PDX: 'CUSTOMER': Table was not found");
  // A missing table is an answer and not an error: although a text came back and the last result
  // was 5 before, PDXNOERROR gives 0 and no error line is traced.
  EXPECT_EQ(PDXNOERROR(), 0);
  EXPECT_EQ(traced(), "T: Db Exist CUSTOMER\r\n");
}

TEST_F(TableFilesTest, ExistFailureIsATableErrorText) {
  engine_.on(EngineOp::TableExists, fail(2));
  // There is no space after "PDX:" here, while the not-found text has one, so the two outcomes can
  // be told apart.
  EXPECT_STREQ(PDXEXIST("CUSTOMER"), "PDX:'CUSTOMER': Directory not found");
  EXPECT_EQ(session().lastResult, 2);
}

TEST_F(TableFilesTest, NotFoundTextSurvivesALaterFailureUntilTheNextNotFound) {
  const char *notFound = PDXEXIST("CUSTOMER");
  engine_.on(EngineOp::TableCopy, fail(120));
  const char *failure = PDXCOPY("ORDERS", "BACKUP");
  // The pointers must differ, or the failed copy would overwrite a not-found text the caller still
  // holds.
  EXPECT_NE(failure, notFound);
  EXPECT_STREQ(notFound, "PDX: 'CUSTOMER': Table was not found");
  // The same address comes back, so a caller who keeps the first pointer now reads the text about
  // OTHER.
  EXPECT_EQ(PDXEXIST("OTHER"), notFound);
  EXPECT_STREQ(notFound, "PDX: 'OTHER': Table was not found");
}

TEST_F(TableFilesTest, NotFoundTextHoldsA127CharacterNameWhole) {
  const std::string name = longName(127);
  // The whole text is 6 + 127 + 22 = 155 characters, longer than the 127 at which table error
  // texts are cut.
  EXPECT_EQ(PDXEXIST(name.c_str()), "PDX: '" + name + "': Table was not found");
}

TEST_F(TableFilesTest, OperationsMakeTheirCallAndTraceLine) {
  struct Case {
    const char *name;
    // Wrapping each call in a function without arguments lets operations with one name and with
    // two share one table.
    std::function<const char *()> operation;
    const char *call;
    const char *trace;
  };
  const Case cases[] = {
      {"copy", [] { return PDXCOPY("A", "B"); }, "13(A,B)", "T: Db Copy A to B\r\n"},
      {"delete", [] { return PDXTABDELETE("A"); }, "12(A)", "T: Db Delete 'A'\r\n"},
      {"rename", [] { return PDXTABRENAME("A", "B"); }, "14(A,B)", "T: Db Rename 'A' to 'B'\r\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.operation(), nullptr);
    EXPECT_EQ(engine_.calls(), Calls{c.call});
    EXPECT_EQ(traced(), c.trace);
    engine_.clearCalls();
    forgetTrace();
  }
}

TEST_F(TableFilesTest, FailuresNameTheFirstNameArgument) {
  struct Case {
    const char *name;
    EngineOp op;
    std::function<const char *()> operation;
  };
  const Case cases[] = {
      {"copy", EngineOp::TableCopy, [] { return PDXCOPY("A", "B"); }},
      {"delete", EngineOp::TableDelete, [] { return PDXTABDELETE("A"); }},
      {"rename", EngineOp::TableRename, [] { return PDXTABRENAME("A", "B"); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    engine_.on(c.op, fail(83));
    EXPECT_STREQ(c.operation(), "PDX:'A': Unable to perform operation on open table");
    EXPECT_EQ(session().lastResult, 83);
    // Searched for and not compared whole, because the trace also holds the operation's own line
    // before the error.
    EXPECT_NE(traced().find("T: Error 'PDX:'A': Unable"), std::string::npos);
  }
}

TEST_F(TableFilesTest, CompressOnlyTraces) {
  session().lastResult = 5;
  EXPECT_EQ(PDXCOMPRESS("NOSUCHTABLE"), nullptr);
  // Null is accepted here and traced as an empty name, where the other operations refuse it.
  EXPECT_EQ(PDXCOMPRESS(nullptr), nullptr);
  EXPECT_TRUE(engine_.calls().empty());
  EXPECT_EQ(session().lastResult, 5);
  EXPECT_EQ(traced(), "T: Db Compress 'NOSUCHTABLE'\r\nT: Db Compress ''\r\n");
}

TEST_F(TableFilesTest, UnusableNamesAreRefusedNamingTheFirstArgument) {
  const std::string tooLong = longName(200);
  struct Case {
    const char *name;
    std::function<const char *()> operation;
    const char *text;
  };
  // A bad second name is still reported under the first, 'A'. The message tells the causes apart:
  // null is an invalid argument, while 200 characters make an invalid table name.
  const Case cases[] = {
      {"exist null", [] { return PDXEXIST(nullptr); }, "PDX:'': Invalid argument"},
      {"delete null", [] { return PDXTABDELETE(nullptr); }, "PDX:'': Invalid argument"},
      {"copy from null", [] { return PDXCOPY(nullptr, "B"); }, "PDX:'': Invalid argument"},
      {"copy to null", [] { return PDXCOPY("A", nullptr); }, "PDX:'A': Invalid argument"},
      {"rename null", [] { return PDXTABRENAME(nullptr, "B"); }, "PDX:'': Invalid argument"},
      {"rename to null", [] { return PDXTABRENAME("A", nullptr); }, "PDX:'A': Invalid argument"},
      {"rename to long", [&] { return PDXTABRENAME("A", tooLong.c_str()); },
       "PDX:'A': Table name is invalid"},
      {"copy to long", [&] { return PDXCOPY("A", tooLong.c_str()); },
       "PDX:'A': Table name is invalid"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(c.operation(), c.text);
    EXPECT_TRUE(engine_.calls().empty());
  }
  // The trace line comes before the names are checked, so even a refused copy leaves one, with
  // nothing between its two spaces.
  EXPECT_NE(traced().find("T: Db Copy  to B\r\n"), std::string::npos)
      << "a null name is traced as empty";
}

}  // namespace
}  // namespace zt::testing
