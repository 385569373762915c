// session_trace_test.cc: the trace file written through sessions of the
// real engine, byte for byte.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "library_fixture.h"
#include "zamtable.h"

namespace zt::testing {
namespace {

// Each test runs one or more whole sessions and compares the trace file only after PDXSTOP, so the
// closing "Trace Off" line is part of what it expects.
class TraceFileTest : public LibraryTest {
 protected:
  // The client name stays TRACER while the trace name varies, which shows that lines are prefixed
  // with the trace name. A failed ASSERT_EQ leaves only this helper; the test body runs on.
  void start(const char *traceName) {
    ASSERT_EQ(PDXSTART("TRACER", 0, 0, traceName, 0, 1, 0, 0, 0), nullptr);
  }
  void stop() { ASSERT_EQ(PDXSTOP(), nullptr); }
  // Binary mode keeps CR, LF and 0x1a bytes as given. The temporary stream is closed at the end of
  // the statement, so the bytes are in the file before a session starts.
  static void writeFile(const std::string &bytes) {
    std::ofstream("servolan.trc", std::ios::binary) << bytes;
  }
};

TEST_F(TraceFileTest, TwoSessionsAppendTheirLines) {
  start("ONE");
  PDXTRACE("first session");
  stop();
  start("TWO");
  PDXTRACE("second session");
  stop();
  EXPECT_EQ(traceFile(),
            "ONE: Trace On\r\nONE: first session\r\nONE: Trace Off\r\n"
            "TWO: Trace On\r\nTWO: second session\r\nTWO: Trace Off\r\n");
}

TEST_F(TraceFileTest, FinalCtrlZIsCutAndOldContentsStay) {
  writeFile("old line\r\n\x1a");
  start("T");
  stop();
  EXPECT_EQ(traceFile(), "old line\r\nT: Trace On\r\nT: Trace Off\r\n");
}

TEST_F(TraceFileTest, OnlyAFinalCtrlZIsCut) {
  // The space after \x1a ends the hex escape; without it the b would be read as another hex digit.
  writeFile("a\x1a b\r\n");
  start("T");
  stop();
  EXPECT_EQ(traceFile(), "a\x1a b\r\nT: Trace On\r\nT: Trace Off\r\n");
}

TEST_F(TraceFileTest, EmbeddedLineFeedsBecomeCrLfLines) {
  start("T");
  PDXTRACE("one\ntwo\n");
  stop();
  // Both line feeds of the text become CR LF, then the line gets its own ending, hence the empty
  // line. Only the first piece carries the "T: " prefix.
  EXPECT_EQ(traceFile(), "T: Trace On\r\nT: one\r\ntwo\r\n\r\nT: Trace Off\r\n");
}

TEST_F(TraceFileTest, EmptyTraceNameStartsLinesWithTheColon) {
  start("");
  PDXTRACE("x");
  stop();
  EXPECT_EQ(traceFile(), ": Trace On\r\n: x\r\n: Trace Off\r\n");
}

TEST_F(TraceFileTest, NullTraceNameWritesNoFile) {
  start(nullptr);
  PDXTRACE("nothing");
  stop();
  std::ifstream file("servolan.trc");
  EXPECT_FALSE(file.good());
}

// Two processes tracing into one file at once: every line lands whole.
TEST_F(TraceFileTest, LinesOfTwoProcessesInterleaveWhole) {
  constexpr int kLines = 200;
  auto traceLines = [](const char *name) {
    if (PDXSTART(name, 0, 0, name, 0, 1, 0, 0, 0)) return false;
    for (int i = 0; i < kLines; ++i) PDXTRACE(("line " + std::to_string(i)).c_str());
    return PDXSTOP() == nullptr;
  };
  // Neither process has a session yet, so each starts and stops its own.
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  // _exit keeps the child from returning into the test runner and from flushing output buffers
  // copied from the parent.
  if (child == 0) ::_exit(traceLines("CHILD") ? 0 : 1);
  // EXPECT rather than ASSERT, so that the parent still waits for its child when its own tracing
  // failed.
  EXPECT_TRUE(traceLines("PARENT"));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  std::set<std::string> expected;
  for (const char *name : {"PARENT", "CHILD"}) {
    // getline removes only the line feed, so the expected lines keep their CR.
    expected.insert(std::string(name) + ": Trace On\r");
    expected.insert(std::string(name) + ": Trace Off\r");
    for (int i = 0; i < kLines; ++i)
      expected.insert(std::string(name) + ": line " + std::to_string(i) + "\r");
  }
  std::istringstream lines(traceFile());
  std::set<std::string> found;
  // A repeated line fails here, a torn or missing one in the comparison below: 2 * (200 + 2) = 404
  // distinct lines are expected, in whatever order they landed.
  for (std::string line; std::getline(lines, line);) EXPECT_TRUE(found.insert(line).second) << line;
  EXPECT_EQ(found, expected);
}

TEST_F(TraceFileTest, PasswordNeverReachesTheTraceFile) {
  start("T");
  PDXTRACE("work");
  stop();
  EXPECT_EQ(traceFile().find("QJX"), std::string::npos);
}

}  // namespace
}  // namespace zt::testing
