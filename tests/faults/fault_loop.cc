// fault_loop.cc: the fault loop of fault_loop.h: runs a scenario once
// clean, then replays it failing each call in turn with each code, and
// checks every outcome.
#include "fault_loop.h"

#include <unistd.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <tuple>

#include "live_blocks.h"
#include "session_state.h"
#include "zamtable.h"

namespace zt::testing {
namespace {

// Runs a scenario once without a failure, then replays it for each engine call of that clean run
// with each of the scenario's codes, and checks what every run gave and left behind. run drives
// two steps: runOnce captures one execution as a Run, and check judges it. The clean run has to
// come first, because the ordinals to fail and the expected call lists are taken from it. The free
// functions build those expectations from the clean calls and the fault. Engine, session and trace
// file are shared by all runs.
constexpr int16_t kRecordLocked = 9;
constexpr int16_t kTableLocked = 119;
constexpr int16_t kMultipleNetFiles = 15;
const std::string kFreeMemoryError = "Free Memory Error";
const std::string kLockHolderCall = "76(80,&)";

void append(Calls &calls, const Calls &more) {
  calls.insert(calls.end(), more.begin(), more.end());
}

// Empties the trace file, so each run's lines are read from a short file.
// The session keeps appending to it.
void emptyTraceFile() {
  int ignored = ::truncate("servolan.trc", 0);  // no file yet: nothing to empty
  (void)ignored;
}

// The "Error" lines of `trace`, without their CR LF.
Calls errorLines(const std::string &trace) {
  const std::string marker = std::string(session().traceName) + ": Error '";
  Calls lines;
  std::istringstream in(trace);
  for (std::string line; std::getline(in, line);) {
    // getline removes only the LF, so the CR is dropped here; otherwise no line would equal the
    // text errorLine builds.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // rfind with position 0 can match only at the start, so this is a prefix test.
    if (line.rfind(marker, 0) == 0) lines.push_back(line);
  }
  return lines;
}

std::string errorLine(const std::string &text) {
  return std::string(session().traceName) + ": Error '" + text + "'";
}

std::string describe(const Fault &fault, const Run &clean) {
  std::ostringstream text;
  // Needs a real fault: ordinal counts from 1, and the 0 of the clean run would index before the
  // first call.
  text << "call " << fault.ordinal << " of " << clean.calls.size() << ", "
       << clean.calls[fault.ordinal - 1] << ", failed with " << fault.code;
  return text.str();
}

void expectAsExpected(const Expected &expected, const Outcome &o) {
  EXPECT_EQ(o.run.text, expected.text);
  EXPECT_EQ(o.run.lastResult, expected.lastResult);
  EXPECT_EQ(o.run.calls, expected.calls);
  switch (expected.trace) {
    case TraceCheck::SameAsClean:
      EXPECT_EQ(o.run.trace, o.clean.trace);
      break;
    case TraceCheck::OneErrorLine:
      // Compares the whole list, so a missing, a second or a differently worded error line fails
      // alike.
      EXPECT_EQ(errorLines(o.run.trace), Calls{errorLine(expected.text.value_or(""))})
          << o.run.trace;
      break;
    case TraceCheck::NoErrorLine:
      EXPECT_EQ(errorLines(o.run.trace), Calls{}) << o.run.trace;
      break;
  }
}

}  // namespace

bool Outcome::succeeded(size_t index) const {
  // index counts from 0, ordinals from 1: a fault at ordinal 4 is index 3. The clean run's ordinal
  // 0 matches no index.
  if (index + 1 == fault.ordinal || failingCalls.count(index + 1)) return false;
  return failingOps.count(run.ops[index]) == 0;
}

size_t Outcome::count(const std::string &call) const {
  return static_cast<size_t>(std::count(run.calls.begin(), run.calls.end(), call));
}

size_t Outcome::successes(const std::string &call) const {
  size_t found = 0;
  for (size_t i = 0; i < run.calls.size(); ++i) found += run.calls[i] == call && succeeded(i);
  return found;
}

size_t Outcome::countOp(int op) const {
  return static_cast<size_t>(std::count(run.ops.begin(), run.ops.end(), op));
}

size_t Outcome::successesOp(int op) const {
  size_t found = 0;
  for (size_t i = 0; i < run.ops.size(); ++i) found += run.ops[i] == op && succeeded(i);
  return found;
}

std::string codeText(int16_t code) {
  static const std::map<int16_t, std::string> texts = {
      {7, "Primary index is corrupted"}, {8, "Primary index is out of date"},
      {9, "Record is locked"},           {15, "Multiple engine net files found"},
      {31, "Argument is out of range"},  {50, "Another user deleted record"},
      {89, "Record was not found"},      {105, "Operation on empty table"},
      {119, "Table is locked"},          {126, "General System error"},
  };
  const auto found = texts.find(code);
  if (found != texts.end()) return found->second;
  // A code without a text fails the test instead of passing unnoticed, so a scenario that brings a
  // new code needs an entry in the map above.
  ADD_FAILURE() << "no text known for code " << code;
  return {};
}

std::string tableText(const std::string &name, int16_t code, const std::string &holder) {
  std::string text = "PDX:'" + name + "': " + codeText(code);
  if (code == kRecordLocked || code == kTableLocked) text += " by " + holder;
  if (code == kMultipleNetFiles) text += " - Delete all Servolan *.NET and *.LCK Files";
  return text;
}

Calls upToFault(const Outcome &o) {
  // The 1-based ordinal serves as the end offset: ordinal 2 copies indexes 0 and 1, the failed
  // call included.
  return Calls(o.clean.calls.begin(),
               o.clean.calls.begin() + static_cast<std::ptrdiff_t>(o.fault.ordinal));
}

Expected reported(const Outcome &o, const std::string &name, const Calls &before,
                  const Calls &after) {
  Expected expected{tableText(name, o.fault.code), o.fault.code, upToFault(o),
                    TraceCheck::OneErrorLine};
  // The order matters, since the call lists are compared element by element: undo calls, then the
  // lock holder query, then whatever follows the report.
  append(expected.calls, before);
  if (o.fault.code == kRecordLocked || o.fault.code == kTableLocked)
    expected.calls.push_back(kLockHolderCall);
  append(expected.calls, after);
  return expected;
}

Expected unrecorded(const Outcome &o, const std::string &name, int16_t kept) {
  Expected expected = reported(o, name);
  expected.lastResult = kept;
  return expected;
}

Expected bare(const Outcome &o) {
  return Expected{codeText(o.fault.code), o.fault.code, upToFault(o), TraceCheck::NoErrorLine};
}

Expected asClean(const Outcome &o) {
  return Expected{o.clean.text, o.clean.lastResult, o.clean.calls, TraceCheck::SameAsClean};
}

Expected diverted(const Outcome &o, Calls calls, TraceCheck trace) {
  return Expected{o.clean.text, o.clean.lastResult, std::move(calls), trace};
}

Run FaultLoop::runOnce(const FaultScenario &scenario, const Fault &fault) {
  engine_.reset();
  engine_.always(EngineOp::LockHolder, withText(kLockHolder));
  // Clears a holder name left by an earlier run, so it cannot show up in this one's texts.
  session().lockUser[0] = '\0';
  emptyTraceFile();
  scenario.prepare();
  // Drops the calls prepare made, so that the recorded list starts with the first call of act.
  engine_.clearCalls();
  // Trace lines and boxes that prepare produced lie before these marks and are left out of the
  // Run.
  const size_t traceStart = traceFile().size();
  const size_t boxStart = boxes_.messages().size();
  // Set only after prepare, so building the world is not what fails. The clean run passes ordinal
  // 0 and code 0.
  engine_.failCall(fault.ordinal, fault.code);
  const char *result = scenario.act();
  // Taken back before the scenario's after step, whose calls have to work.
  engine_.failCall(0, 0);
  Run run;
  // A null result leaves text as nullopt, which compares unequal to an empty string.
  if (result) run.text = result;
  run.lastResult = session().lastResult;
  run.calls = engine_.calls();
  run.ops = engine_.ordinals();
  // substr throws when its start lies past the end; min gives an empty trace instead if the file
  // became shorter during act.
  run.trace = traceFile().substr(std::min(traceStart, traceFile().size()));
  run.boxes.assign(boxes_.messages().begin() + static_cast<std::ptrdiff_t>(boxStart),
                   boxes_.messages().end());
  return run;
}

void FaultLoop::check(const FaultScenario &scenario, const Outcome &outcome) {
  // The clean run has no expectation to meet, but goes through the after step like every replay.
  if (outcome.failed()) expectAsExpected(scenario.expect(outcome), outcome);
  // Boxes shown by the after step count too, because memo texts are released there; those of act
  // are already in the outcome.
  const size_t boxStart = boxes_.messages().size();
  scenario.after(outcome);
  Calls boxes = outcome.run.boxes;
  boxes.insert(boxes.end(), boxes_.messages().begin() + static_cast<std::ptrdiff_t>(boxStart),
               boxes_.messages().end());
  EXPECT_EQ(std::count(boxes.begin(), boxes.end(), kFreeMemoryError), 0)
      << "a memo text pointer or table state that is no live block";
}

size_t FaultLoop::run(const FaultScenario &scenario) {
  SCOPED_TRACE("scenario: " + scenario.name);
  Outcome clean;
  clean.failingOps = scenario.failingOps;
  clean.failingCalls = scenario.failingCalls;
  const long blocksBefore = liveBlockCount();
  // The clean run stands in both places, so after can read run and clean the same way as in a
  // replay.
  clean.clean = clean.run = runOnce(scenario, Fault{});
  check(scenario, clean);
  // Compared only after check, since the scenario's after step releases what prepare built.
  EXPECT_EQ(liveBlockCount(), blocksBefore) << "blocks left alive by the clean run";
  EXPECT_FALSE(clean.clean.calls.empty()) << "the scenario makes no engine call";
  size_t replays = 0;
  for (size_t ordinal = 1; ordinal <= clean.clean.calls.size(); ++ordinal) {
    for (const int16_t code : scenario.codes) {
      // Also ends the loop before the first replay when the clean run failed, giving 0.
      if (::testing::Test::HasFailure()) return replays;
      // Starts as a copy, which carries the clean run and the scripted failures along; only fault
      // and run are replaced.
      Outcome outcome = clean;
      outcome.fault = Fault{ordinal, clean.clean.ops[ordinal - 1], code};
      SCOPED_TRACE(describe(outcome.fault, clean.clean));
      const long blocks = liveBlockCount();
      outcome.run = runOnce(scenario, outcome.fault);
      check(scenario, outcome);
      EXPECT_EQ(liveBlockCount(), blocks) << "blocks left alive";
      ++replays;
    }
  }
  return replays;
}

}  // namespace zt::testing
