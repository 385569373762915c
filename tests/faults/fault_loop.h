// fault_loop.h: the library's fault loop.
//
// A scenario is one export call on a world its prepare step builds afresh
// (session settings, an open table, record images, scripted replies). The
// loop runs it once without failure to learn its engine calls, then once
// more for every call k and every failure code, with the scripted engine
// failing call k with that code. Each replay's outcome (which call failed,
// its ordinal, the result text, lastResult, the calls made, the trace
// lines) is checked against what the scenario's rule expects for that
// call, then handed to the scenario's own check of the state afterwards,
// which also shows that the next calls on the table work and releases
// what the world holds. Every replay must leave no ZAMALLOC block alive
// that was not alive before it, and no memo text pointer that ZAMFREE
// refuses.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "library_fixture.h"
#include "scripted_engine.h"

namespace zt::testing {

using Calls = std::vector<std::string>;

// The codes every call is failed with: one the library gives no meaning of
// its own, the network-file code its texts act on, and every code one of
// its steps acts on (rebuild, lock holder, write by number, closest search).
inline const std::vector<int16_t> kFaultCodes = {126, 7, 8, 9, 15, 31, 50, 89, 105, 119};

// The user the scripted engine names as the holder of any lock.
inline const std::string kLockHolder = "USER2";

// One run of a scenario's export.
struct Run {
  std::optional<std::string> text;  // what the export returned; nullopt for null
  int16_t lastResult = 0;           // lastResult afterwards
  Calls calls;                      // the engine calls, as the scripted engine records them
  std::vector<int> ops;             // their engine ordinals
  std::string trace;                // the trace lines the run wrote
  std::vector<std::string> boxes;   // the messages shown during the run
};

// The failure of one replay; ordinal 0 is the run without failure.
struct Fault {
  size_t ordinal = 0;  // the failed call, counted from 1
  int op = 0;          // its engine ordinal
  int16_t code = 0;    // the result it was failed with
};

// What one replay gives its checks.
struct Outcome {
  Fault fault;
  Run clean;                      // the scenario without failure
  Run run;                        // this replay
  std::set<int> failingOps;       // ops the scenario's script fails on every call
  std::set<size_t> failingCalls;  // calls (from 1) the scenario's script fails

  // Whether call `index` (from 0) of this run succeeded.
  bool succeeded(size_t index) const;
  // How many calls of this run equal `call`, and how many of them succeeded.
  size_t count(const std::string &call) const;
  size_t successes(const std::string &call) const;
  // How many calls of this run are of engine operation `op`, and how many
  // of them succeeded.
  size_t countOp(int op) const;
  size_t successesOp(int op) const;
  bool failed() const { return fault.ordinal != 0; }
  // The clean run's call that this replay failed.
  const std::string &faultedCall() const { return clean.calls[fault.ordinal - 1]; }
};

// How the trace of a replay is checked.
enum class TraceCheck {
  SameAsClean,   // the failure changes no line
  OneErrorLine,  // exactly one "Error" line, showing the expected text
  NoErrorLine,   // no "Error" line at all
};

// What a replay must give.
struct Expected {
  std::optional<std::string> text;
  int16_t lastResult = 0;
  Calls calls;
  TraceCheck trace = TraceCheck::OneErrorLine;
};

// The bare text of an injected failure code, as lookupErrorText gives it.
std::string codeText(int16_t code);
// The table-level text of `code` on table `name`, with the lock holder
// `holder` for 9 and 119 and the network-file hint for 15.
std::string tableText(const std::string &name, int16_t code,
                      const std::string &holder = kLockHolder);

// The clean run's calls up to and including the failed one.
Calls upToFault(const Outcome &o);

// The failure is reported through tableErrorText with table `name`: the
// calls up to the failed one, then `before` (what the library undoes
// before it reports), the lock holder query for 9 and 119, then `after`.
Expected reported(const Outcome &o, const std::string &name, const Calls &before = {},
                  const Calls &after = {});
// Reported as reported() does, but lastResult keeps `kept`.
Expected unrecorded(const Outcome &o, const std::string &name, int16_t kept);
// Reported with the bare text of the code (no table name, no lock holder).
Expected bare(const Outcome &o);
// The failure changes nothing the export gives: as the clean run.
Expected asClean(const Outcome &o);
// The failure sends the export down another path that ends as the clean
// run did, with `calls`; `trace` says how its lines are checked.
Expected diverted(const Outcome &o, Calls calls, TraceCheck trace = TraceCheck::SameAsClean);

// One scenario of the loop.
struct FaultScenario {
  std::string name;
  // Builds the world for one run and scripts the replies of the act.
  std::function<void()> prepare;
  // The export call under test.
  std::function<const char *()> act;
  // What the replay of `Outcome` must give.
  std::function<Expected(const Outcome &)> expect;
  // Checks the state the run left, shows that the next calls work and
  // releases everything the world holds (open tables, memo texts). Runs
  // after the clean run too.
  std::function<void(const Outcome &)> after;
  // Ops the script fails on every call (engine.always(op, fail(...))), and
  // calls it fails by their place in every run.
  std::set<int> failingOps = {};
  std::set<size_t> failingCalls = {};
  std::vector<int16_t> codes = kFaultCodes;
};

class FaultLoop {
 public:
  // `engine` and `boxes` are the fixture's; they outlive the loop.
  FaultLoop(ScriptedEngine &engine, const MessageCapture &boxes) : engine_(engine), boxes_(boxes) {}

  // Runs `scenario` clean, then with each of its calls failed with each
  // of its codes. Stops at the first replay that fails a check. Returns the
  // number of replays made.
  size_t run(const FaultScenario &scenario);

 private:
  Run runOnce(const FaultScenario &scenario, const Fault &fault);
  void check(const FaultScenario &scenario, const Outcome &outcome);

  ScriptedEngine &engine_;
  const MessageCapture &boxes_;
};

}  // namespace zt::testing
