// error_text_test.cc: the error table, lookupErrorText's fallbacks and
// tableErrorText's table-level messages with their trace line.
#include "error_text.h"

#include <gtest/gtest.h>

#include <string>

#include "library_fixture.h"
#include "scripted_engine.h"
#include "session_state.h"
#include "zamtable.h"

namespace zt::testing {
namespace {

// Codes 200 to 250 get a text built from the number. Other codes without an entry, such as 138 and
// 199, 251 and the negatives, share one fixed text. The neighbours 199/200 and 250/251 pin both
// ends of the built range.
TEST(LookupErrorText, CodesAndTheirFallbacks) {
  resetSessionState();
  struct Case {
    int16_t code;
    const char *text;
  } cases[] = {
      {0, "No error"},
      {10, "Sharing violation"},
      {11, "Sharing violation"},
      {97, "Key violation"},
      {137, "Timed out trying to get a lock"},
      {199, "Undefined errorcode"},
      {200, "Internal error no: 200"},
      {250, "Internal error no: 250"},
      {251, "Undefined errorcode"},
      {138, "Undefined errorcode"},
      {-5, "Undefined errorcode"},
      {-1, "Undefined errorcode"},
  };
  for (const Case &c : cases) EXPECT_STREQ(lookupErrorText(c.code), c.text) << c.code;
}

// The built text lives in one buffer, so the pointer got for 201 reads 249 after the later call. A
// caller that keeps an internal error's text must copy it first.
TEST(LookupErrorText, InternalErrorsShareOneBuffer) {
  const char *first = lookupErrorText(201);
  lookupErrorText(249);
  EXPECT_STREQ(first, "Internal error no: 249");
}

class TableErrorTextTest : public LibraryTest {
 protected:
  // This start opens the trace as T and leaves two calls on the engine's list, session start and
  // password. Tests that compare calls must count these or clear them.
  void SetUp() override { ASSERT_EQ(PDXSTART("U", 0, 0, "T", 0, 1, 0, 0, 0), nullptr); }
  ScriptedEngine engine_;
};

TEST_F(TableErrorTextTest, MessagesNameTheTableAndAreTraced) {
  struct Case {
    int16_t code;
    const char *message;
  } cases[] = {
      {15,
       "PDX:'CUSTOMER': Multiple engine net files found - Delete all Servolan *.NET and *.LCK "
       "Files"},
      {97, "PDX:'CUSTOMER': Key violation"},
      {230, "PDX:'CUSTOMER': Internal error no: 230"},
      {300, "PDX:'CUSTOMER': Undefined errorcode"},
  };
  std::string expectedTrace = "T: Trace On\r\n";
  for (const Case &c : cases) {
    EXPECT_STREQ(tableErrorText("CUSTOMER", c.code), c.message);
    expectedTrace += std::string("T: Error '") + c.message + "'\r\n";
  }
  EXPECT_EQ(traceFile(), expectedTrace);
  EXPECT_TRUE(engine_.calls().size() == 2) << "no lock holder asked for these codes";
}

TEST_F(TableErrorTextTest, LockFailuresNameTheHolder) {
  // For 9 and 119 the holder's name is fetched by one call of operation 76 and appended: code 9
  // gives "PDX:'CUSTOMER': Record is locked by USER2".
  for (int16_t code : {int16_t{9}, int16_t{119}}) {
    engine_.clearCalls();
    engine_.on(EngineOp::LockHolder, withText("USER2"));
    const std::string expected =
        std::string("PDX:'CUSTOMER': ") + lookupErrorText(code) + " by USER2";
    EXPECT_EQ(tableErrorText("CUSTOMER", code), expected);
    EXPECT_EQ(engine_.calls(), (std::vector<std::string>{"76(80,&)"}));
    EXPECT_STREQ(PDXNETERROR(), "USER2");
  }
}

TEST_F(TableErrorTextTest, FailedHolderLookupIsIgnoredAndNotRecorded) {
  engine_.on(EngineOp::LockHolder, withText("USER2"));
  tableErrorText("A", 119);
  session().lastResult = 119;
  // With the lookup failing, the message uses the name kept from the first call. The 119 planted
  // in lastResult would be gone if the 78 were stored there.
  engine_.on(EngineOp::LockHolder, fail(78));
  EXPECT_STREQ(tableErrorText("A", 9), "PDX:'A': Record is locked by USER2");
  EXPECT_EQ(session().lastResult, 119) << "operation 76 is never recorded";
  EXPECT_STREQ(PDXNETERROR(), "USER2");
  tableErrorText("A", 97);
  EXPECT_STREQ(PDXNETERROR(), "USER2") << "other codes leave the holder as it was";
}

// Code -1 leaves the shared message buffer alone: the earlier pointer still reads its own text.
TEST_F(TableErrorTextTest, MemoAllocationFailureIsAFixedTextWithoutTrace) {
  const char *earlier = tableErrorText("A", 97);
  EXPECT_STREQ(tableErrorText("A", -1), "PDX: BLOB Malloc Error");
  EXPECT_STREQ(earlier, "PDX:'A': Key violation");
  EXPECT_EQ(traceFile(), "T: Trace On\r\nT: Error 'PDX:'A': Key violation'\r\n");
}

TEST_F(TableErrorTextTest, TwoFailuresInARowShareTheBuffer) {
  const char *first = tableErrorText("A", 97);
  tableErrorText("B", 99);
  EXPECT_STREQ(first, "PDX:'B': Table name is invalid");
}

TEST_F(TableErrorTextTest, LongNamesAndHoldersAreCutToTheBuffer) {
  const std::string name(127, 'n');
  engine_.on(EngineOp::LockHolder, withText(std::string(79, 'h')));
  // "PDX:'" (5), the name (127) and "': " (3) make 135 characters before any error text, so a cut
  // at 127 falls inside the name. The trace line, with "T: Error '" in front, is over its own
  // limit too.
  const std::string message = tableErrorText(name.c_str(), 9);
  EXPECT_EQ(message.size(), 127u);
  EXPECT_EQ(message.rfind("PDX:'nnn", 0), 0u);
  const std::string trace = traceFile();
  EXPECT_EQ(trace.substr(trace.size() - 2), "\r\n") << "a cut trace line keeps its line end";
}

TEST_F(TableErrorTextTest, NullNameIsShownEmpty) {
  EXPECT_STREQ(tableErrorText(nullptr, 97), "PDX:'': Key violation");
}

TEST(NetError, EmptyBeforeAnyLockFailure) {
  // The holder's name outlives a call, so state left by earlier tests has to be cleared first.
  resetSessionState();
  EXPECT_STREQ(PDXNETERROR(), "");
  EXPECT_EQ(PDXNOERROR(), 0);
}

}  // namespace
}  // namespace zt::testing
