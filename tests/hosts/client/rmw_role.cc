// rmw_role.cc: locked read-modify-write on the counters records 1 to 3 in
// turn for a while: lock the record (asking again at once while another
// session holds it), read it, write Count + 1, release. Prints the updates
// made, the calls that failed (any result but success and "record
// locked"), the refusals met and the longest wait for one lock.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>

#include "counter_table.h"
#include "lock_target.h"
#include "roles.h"
#include "tabengine.h"

namespace hosts {

namespace {

constexpr int kRecords = 3;
// How long past the end a lock may still be awaited before the wait
// counts as failed: the bound on every run.
constexpr double kGraceSeconds = 30;

struct Tally {
  long updates = 0;
  long failures = 0;
  long refusals = 0;
  double longestWait = 0;
  std::map<std::string, int> failureTexts;

  void failed(const std::string &what, int16_t code) {
    ++failures;
    ++failureTexts[what + ": " + resultText(code)];
  }
};

// One locked update of record `id`, counted in `tally`.
void updateOnce(const OpenTable &table, const std::string &client, int id, double endBy,
                std::chrono::steady_clock::time_point start, Tally &tally) {
  const LockTarget target{LockTarget::kRecord, id, "record:" + std::to_string(id)};
  const auto asked = std::chrono::steady_clock::now();
  uint16_t lock = 0;
  int16_t code;
  while ((code = takeLock(table, target, &lock)) == TE_ERR_RECORD_LOCKED) {
    ++tally.refusals;
    if (secondsSince(start) > endBy + kGraceSeconds) break;
  }
  tally.longestWait = std::max(tally.longestWait, secondsSince(asked));
  if (code != TE_OK) return tally.failed("locking", code);
  code = te_record_get(table.table(), table.buffer());
  double count = 0;
  if (code == TE_OK) code = bumpCurrentCounter(table, client, &count);
  if (code == TE_OK)
    ++tally.updates;
  else
    tally.failed("updating", code);
  code = te_record_unlock(table.table(), lock);
  if (code != TE_OK) tally.failed("unlocking", code);
}

}  // namespace

int runRmw(const RoleArgs &role) {
  if (role.args.size() != 2) throw UsageError("wrong number of arguments");
  const int seconds = wholeNumber(role.args[1], "seconds");
  OpenTable table;
  require(table.open(role.args[0]), "opening " + role.args[0]);
  const auto start = std::chrono::steady_clock::now();
  Tally tally;
  for (int turn = 0; secondsSince(start) < seconds; ++turn)
    updateOnce(table, role.client, turn % kRecords + 1, seconds, start, tally);
  std::printf("updates %ld failures %ld refusals %ld longest_wait_ms %.0f\n", tally.updates,
              tally.failures, tally.refusals, tally.longestWait * 1000);
  for (const auto &[text, count] : tally.failureTexts)
    std::printf("failed %d: %s\n", count, text.c_str());
  return 0;
}

}  // namespace hosts
