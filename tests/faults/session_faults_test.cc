// session_faults_test.cc: the fault loop over PDXSTART (multi-user with a
// trace file, single user without) and PDXSTOP. Their failures give the
// bare text of the code: no table name, no lock holder, no "Error" line.
// A failed start changes no setting but interruptFlag once the engine
// session runs; a failed stop leaves the trace file open.
#include "fault_loop.h"
#include "session_state.h"
#include "trace_log.h"
#include "zamtable.h"

namespace zt::testing {
namespace {

struct StartCase {
  const char *label;
  const char *traceName;
  int16_t singleUser;
};

void PrintTo(const StartCase &c, std::ostream *out) {
  *out << c.label;
}

const StartCase kStartCases[] = {
    {"MultiUserTraced", "T", 0},
    {"SingleUserUntraced", nullptr, 1},
};

class SessionFaultTest : public LibraryTest {
 protected:
  ScriptedEngine engine_;
  FaultLoop loop_{engine_, boxes_};
};

class StartFaultTest : public SessionFaultTest, public ::testing::WithParamInterface<StartCase> {
 protected:
  // Every setting differs from its value at load.
  const char *start(const StartCase &c) {
    return PDXSTART("USER1", 1, 1, c.traceName, 1, 0, 3, 1, c.singleUser);
  }
};

TEST_P(StartFaultTest, EveryCallFailsByTheRules) {
  const StartCase &c = GetParam();
  loop_.run(FaultScenario{
      .name = c.label,
      .prepare = [] { resetSessionState(); },
      .act = [&] { return start(c); },
      .expect = bare,
      .after =
          [&](const Outcome &o) {
            const SessionState &s = session();
            const bool started = o.successesOp(static_cast<int>(EngineOp::SessionStart)) > 0;
            const bool stored = !o.run.text;
            EXPECT_EQ(s.interruptFlag, started ? 1 : 0);
            EXPECT_EQ(s.guardLocks, stored ? 1 : 0);
            EXPECT_EQ(s.saveAfterWrite, stored ? 1 : 0);
            EXPECT_EQ(s.tableLocking, stored ? 0 : 1);
            EXPECT_EQ(s.refreshMode, stored ? 3 : 0);
            EXPECT_EQ(s.allFields, stored ? 1 : 0);
            EXPECT_EQ(s.singleUser, stored ? c.singleUser : 0);
            const bool traced = stored && c.traceName;
            EXPECT_EQ(s.tracing, traced ? 1 : 0);
            EXPECT_EQ(traceActive(), traced);
            EXPECT_EQ(o.run.trace, traced ? "T: Trace On\r\n" : "");
            engine_.reset();
            if (!stored) {
              EXPECT_EQ(start(c), nullptr);
            }
            EXPECT_EQ(PDXSTOP(), nullptr);
          },
  });
}

INSTANTIATE_TEST_SUITE_P(Start, StartFaultTest, ::testing::ValuesIn(kStartCases),
                         [](const ::testing::TestParamInfo<StartCase> &info) {
                           return std::string(info.param.label);
                         });

TEST_F(SessionFaultTest, StopEveryCallFailsByTheRules) {
  loop_.run(FaultScenario{
      .name = "stop",
      .prepare =
          [] {
            resetSessionState();
            ASSERT_EQ(PDXSTART("USER1", 0, 0, "T", 1, 1, 0, 0, 0), nullptr);
          },
      .act = [] { return PDXSTOP(); },
      .expect = bare,
      .after =
          [&](const Outcome &o) {
            const bool stopped = !o.run.text;
            EXPECT_EQ(traceActive(), !stopped);
            EXPECT_EQ(o.run.trace, stopped ? "T: Trace Off\r\n" : "");
            engine_.reset();
            if (!stopped) {
              EXPECT_EQ(PDXSTOP(), nullptr);
            }
            EXPECT_FALSE(traceActive());
          },
  });
}

}  // namespace
}  // namespace zt::testing
