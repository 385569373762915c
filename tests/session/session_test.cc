// session_test.cc: PDXSTART, PDXSTOP and PDXTRACE against the scripted
// engine: the engine calls, what each failure point leaves behind, the
// settings, and the trace log's states.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "library_fixture.h"
#include "scripted_engine.h"
#include "session_state.h"
#include "zamtable.h"

namespace zt::testing {
namespace {

using Calls = std::vector<std::string>;

class SessionTest : public LibraryTest {
 protected:
  // Starts a session with distinct values in every setting.
  const char *startWithAllSettings(const char *traceName) {
    // The values differ from those at load, so a setting that was not stored shows up. The
    // exception is the last argument, single user, which stays 0 and is covered by
    // ShareModeFollowsSingleUser.
    return PDXSTART("USER1", 1, 1, traceName, 1, 0, -3, 1, 0);
  }
  ScriptedEngine engine_;
};

// Table locking is the one setting here that is on before any start. A trace handle of -1 means
// that no trace file is open.
TEST_F(SessionTest, SettingsAtLoad) {
  const SessionState &state = session();
  EXPECT_EQ(state.tableLocking, 1);
  for (int16_t setting :
       {state.guardLocks, state.saveAfterWrite, state.interruptFlag, state.refreshMode,
        state.allFields, state.singleUser, state.tracing, state.lastResult})
    EXPECT_EQ(setting, 0);
  EXPECT_EQ(state.traceHandle, -1);
}

// The engine session is started before the password is added. A null trace name leaves tracing at
// 0 although the other settings are stored.
TEST_F(SessionTest, StartRegistersThePasswordAndStoresTheSettings) {
  EXPECT_EQ(startWithAllSettings(nullptr), nullptr);
  EXPECT_EQ(engine_.calls(), (Calls{"84(USER1,2)", "49(QJX)"}));
  const SessionState &state = session();
  EXPECT_EQ(state.guardLocks, 1);
  EXPECT_EQ(state.saveAfterWrite, 1);
  EXPECT_EQ(state.interruptFlag, 1);
  EXPECT_EQ(state.tableLocking, 0);
  EXPECT_EQ(state.refreshMode, -3);
  EXPECT_EQ(state.allFields, 1);
  EXPECT_EQ(state.singleUser, 0);
  EXPECT_EQ(state.tracing, 0);
}

// The last argument picks the share mode passed to operation 84: 0 gives 2, as in the tests around
// this one, and 7 gives 1. The value itself is stored unchanged, not reduced to 1.
TEST_F(SessionTest, ShareModeFollowsSingleUser) {
  EXPECT_EQ(PDXSTART("SOLO", 0, 0, nullptr, 0, 1, 0, 0, 7), nullptr);
  EXPECT_EQ(engine_.calls().front(), "84(SOLO,1)");
  EXPECT_EQ(session().singleUser, 7);
}

TEST_F(SessionTest, NullClientNameIsStartedAsEmpty) {
  EXPECT_EQ(PDXSTART(nullptr, 0, 0, nullptr, 0, 1, 0, 0, 0), nullptr);
  EXPECT_EQ(engine_.calls().front(), "84(,2)");
}

// When operation 84 fails, the start returns before the password call and before any setting is
// stored; only lastResult changes. The interrupt flag still being 0 shows that it is written after
// the engine has started.
TEST_F(SessionTest, FailedEngineStartChangesNothing) {
  engine_.on(EngineOp::SessionStart, fail(82));
  EXPECT_STREQ(startWithAllSettings("T"), "Engine already initialized");
  EXPECT_EQ(engine_.calls(), (Calls{"84(USER1,2)"}));
  const SessionState &state = session();
  EXPECT_EQ(state.lastResult, 82);
  EXPECT_EQ(state.interruptFlag, 0);
  EXPECT_EQ(state.tableLocking, 1);
  EXPECT_EQ(state.tracing, 0);
  struct stat ignored;
  EXPECT_NE(::stat("servolan.trc", &ignored), 0) << "no trace file may be opened";
}

TEST_F(SessionTest, RefusedPasswordKeepsThePreviousSettingsAndTrace) {
  // The two starts pass different values for every setting, so each check below tells which start
  // a value came from. Only the interrupt flag comes from the second.
  ASSERT_EQ(PDXSTART("USER1", 1, 0, "FIRST", 0, 1, 2, 0, 0), nullptr);
  engine_.on(EngineOp::PasswordAdd, fail(115));
  EXPECT_STREQ(PDXSTART("USER1", 0, 1, "SECOND", 1, 0, 5, 1, 1), "Too many passwords specified");
  const SessionState &state = session();
  EXPECT_EQ(state.lastResult, 115);
  EXPECT_EQ(state.interruptFlag, 1) << "stored before the password step";
  EXPECT_EQ(state.guardLocks, 1);
  EXPECT_EQ(state.saveAfterWrite, 0);
  EXPECT_EQ(state.tableLocking, 1);
  EXPECT_EQ(state.refreshMode, 2);
  EXPECT_EQ(state.allFields, 0);
  EXPECT_EQ(state.singleUser, 0);
  EXPECT_STREQ(state.traceName, "FIRST");
  EXPECT_EQ(state.tracing, 1);
  EXPECT_EQ(engine_.calls().back(), "49(QJX)") << "the started session is not ended";
}

TEST_F(SessionTest, NullTraceNameKeepsTheOldNameAndOpensNoFile) {
  ASSERT_EQ(PDXSTART("U", 0, 0, "OLD", 0, 1, 0, 0, 0), nullptr);
  ASSERT_EQ(PDXSTOP(), nullptr);
  // Removing the file proves that the first start made one, and lets the last check show that the
  // second start made none.
  ASSERT_EQ(::remove("servolan.trc"), 0);
  ASSERT_EQ(PDXSTART("U", 0, 0, nullptr, 0, 1, 0, 0, 0), nullptr);
  PDXTRACE("not written");
  ASSERT_EQ(PDXSTOP(), nullptr);
  EXPECT_EQ(session().tracing, 0);
  EXPECT_STREQ(session().traceName, "OLD");
  struct stat ignored;
  EXPECT_NE(::stat("servolan.trc", &ignored), 0);
}

TEST_F(SessionTest, UnopenableTraceFileLeavesTheStartSuccessfulAndSilent) {
  ASSERT_EQ(::mkdir("servolan.trc", 0755), 0);  // a folder cannot be opened as the file
  EXPECT_EQ(PDXSTART("U", 0, 0, "T", 0, 1, 0, 0, 0), nullptr);
  // Tracing is on here while the handle is -1, so code that writes the trace must go by the handle
  // and not by the tracing flag.
  EXPECT_EQ(session().tracing, 1);
  EXPECT_EQ(session().traceHandle, -1);
  PDXTRACE("nothing");
  EXPECT_EQ(PDXSTOP(), nullptr);
}

// Stop undoes the start in reverse order: password first (50), then session end (4). The trace
// file is closed after its "Trace Off" line, so the later PDXTRACE adds nothing.
TEST_F(SessionTest, StopWithdrawsThePasswordThenEndsTheSession) {
  ASSERT_EQ(PDXSTART("U", 0, 0, "T", 0, 1, 0, 0, 0), nullptr);
  engine_.clearCalls();
  EXPECT_EQ(PDXSTOP(), nullptr);
  EXPECT_EQ(engine_.calls(), (Calls{"50(QJX)", "4()"}));
  EXPECT_EQ(session().traceHandle, -1);
  EXPECT_EQ(session().tracing, 1) << "tracing stays set, but nothing is written";
  PDXTRACE("after stop");
  EXPECT_EQ(traceFile(), "T: Trace On\r\nT: Trace Off\r\n");
}

// Stop gives up at the first failure: a refused password removal leaves one call and no session
// end, a failed session end leaves two. In both cases the trace is not closed.
TEST_F(SessionTest, FailedStopLeavesTheTraceFileOpen) {
  struct Case {
    EngineOp failing;
    int16_t code;
    const char *text;
    size_t calls;
  } cases[] = {
      {EngineOp::PasswordRemove, 116, "Invalid password", 1},
      {EngineOp::SessionEnd, 78, "Engine not initialized", 2},
  };
  for (const Case &c : cases) {
    resetSessionState();
    // The second case needs the password removal to succeed again, so the failure scripted for the
    // first must not carry over.
    engine_.reset();
    ASSERT_EQ(PDXSTART("U", 0, 0, "T", 0, 1, 0, 0, 0), nullptr);
    engine_.clearCalls();
    engine_.on(c.failing, fail(c.code));
    EXPECT_STREQ(PDXSTOP(), c.text);
    EXPECT_EQ(engine_.callCount(), c.calls);
    EXPECT_EQ(session().lastResult, c.code);
    EXPECT_NE(session().traceHandle, -1);
  }
}

// The text comes without the "PDX:'name': " prefix that tableErrorText adds. The engine start
// fails before the trace is opened, so the trace stays empty.
TEST_F(SessionTest, EngineFailuresOfStartAndStopAreBareTexts) {
  engine_.on(EngineOp::SessionStart, fail(230));
  EXPECT_STREQ(PDXSTART("U", 0, 0, "T", 0, 1, 0, 0, 0), "Internal error no: 230");
  EXPECT_EQ(traceFile(), "") << "no error trace line for the session's own failures";
}

// The variable stays set until after the stop, and the same password is added and withdrawn. It
// must not appear in the trace.
TEST_F(SessionTest, PasswordComesFromTheEnvironmentWhenSet) {
  ASSERT_EQ(::setenv("ZAMTABLE_SESSION_PASSWORD", "XYZ", 1), 0);
  EXPECT_EQ(PDXSTART("U", 0, 0, "T", 0, 1, 0, 0, 0), nullptr);
  EXPECT_EQ(PDXSTOP(), nullptr);
  ::unsetenv("ZAMTABLE_SESSION_PASSWORD");
  EXPECT_EQ(engine_.calls(), (Calls{"84(U,2)", "49(XYZ)", "50(XYZ)", "4()"}));
  EXPECT_EQ(traceFile().find("XYZ"), std::string::npos);
}

TEST_F(SessionTest, LongTraceNameAndLinesAreCut) {
  const std::string longName(200, 'N');
  ASSERT_EQ(PDXSTART("U", 0, 0, longName.c_str(), 0, 1, 0, 0, 0), nullptr);
  EXPECT_EQ(std::string(session().traceName), std::string(79, 'N'));
  PDXTRACE(std::string(300, 't').c_str());
  PDXTRACE(nullptr);
  ASSERT_EQ(PDXSTOP(), nullptr);
  const std::string name79(79, 'N');
  // A trace line holds at most 126 characters before its "\r\n". The name (79) and ": " (2) take
  // 81, which leaves 45 of the 300 t's. The null text adds no line at all.
  const std::string expected = name79 + ": Trace On\r\n" + name79 + ": " +
                               std::string(126 - 81, 't') + "\r\n" + name79 + ": Trace Off\r\n";
  EXPECT_EQ(traceFile(), expected);
}

TEST_F(SessionTest, WepDoesNothing) {
  EXPECT_EQ(WEP(0), 1);
  EXPECT_TRUE(engine_.calls().empty());
}

}  // namespace
}  // namespace zt::testing
