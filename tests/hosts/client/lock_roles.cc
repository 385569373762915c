// lock_roles.cc: the roles about one lock: hold it until ended, try it
// once, and wait for it naming every holder that refused it.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <thread>

#include "counter_table.h"
#include "lock_target.h"
#include "roles.h"
#include "tabengine.h"

namespace hosts {

namespace {

// The counters records a table-lock holder adds: one it commits, and,
// holding a batch, one in the batch it leaves open, so never committed.
constexpr double kCommittedId = 1000;
constexpr double kUncommittedId = 1001;

// Writes something through the lock just taken, so that a check can see
// that it stays (committed) or never shows (left in an open batch), and
// prints what it holds.
void writeUnderLock(const OpenTable &table, const LockTarget &target, const std::string &client) {
  if (target.kind == LockTarget::kRecord) {
    double count = 0;
    require(te_record_get(table.table(), table.buffer()), "reading the locked record");
    require(bumpCurrentCounter(table, client, &count), "updating the locked record");
    std::printf("held %s count %.0f\n", target.text.c_str(), count);
    return;
  }
  require(addCounter(table, kCommittedId, 1, client), "adding the committed record");
  if (target.kind == LockTarget::kTable) {
    std::printf("held %s committed %.0f\n", target.text.c_str(), kCommittedId);
    return;
  }
  require(te_batch_begin(table.table()), "beginning a batch");
  require(addCounter(table, kUncommittedId, 1, client), "adding the uncommitted record");
  std::printf("held %s committed %.0f uncommitted %.0f\n", target.text.c_str(), kCommittedId,
              kUncommittedId);
}

// Writes the held record again (Count one more) as a locked write does:
// to the record the lock holds, through the lock. Prints what the engine
// said: `write done count C` or `write refused TEXT (CODE)`. A lock that
// ended meanwhile (a server restart, say) must make the write fail, never
// update a record someone else may have locked since.
void writeThroughHeldLock(const OpenTable &table, const LockTarget &target, uint16_t lock,
                          const std::string &client) {
  if (target.kind != LockTarget::kRecord) {
    std::printf("write refused: only a held record is written again\n");
    return;
  }
  te_call_begin();
  double count = 0;
  int16_t code = te_goto_locked(table.table(), lock);
  if (code == TE_OK) code = bumpCurrentCounter(table, client, &count);
  if (code == TE_OK)
    std::printf("write done count %.0f\n", count);
  else
    std::printf("write refused %s\n", resultText(code).c_str());
}

struct Args {
  std::string table;
  LockTarget target;
};

Args lockArgs(const RoleArgs &role, size_t count) {
  if (role.args.size() != count) throw UsageError("wrong number of arguments");
  return {role.args[0], parseLockTarget(role.args[1])};
}

}  // namespace

int runHold(const RoleArgs &role) {
  const Args args = lockArgs(role, 2);
  sigset_t signals;
  sigemptyset(&signals);
  for (int signal : {SIGTERM, SIGINT, SIGUSR1}) sigaddset(&signals, signal);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  OpenTable table;
  require(table.open(args.table), "opening " + args.table);
  uint16_t lock = 0;
  require(takeLock(table, args.target, &lock), "taking " + args.target.text);
  writeUnderLock(table, args.target, role.client);
  std::fflush(stdout);
  for (int signal = 0; sigwait(&signals, &signal) == 0 && signal == SIGUSR1;) {
    writeThroughHeldLock(table, args.target, lock, role.client);
    std::fflush(stdout);
  }
  return 0;
}

int runTry(const RoleArgs &role) {
  const Args args = lockArgs(role, 2);
  OpenTable table;
  require(table.open(args.table), "opening " + args.table);
  uint16_t lock = 0;
  const int16_t code = takeLock(table, args.target, &lock);
  if (code == TE_OK) {
    std::printf("granted\n");
    dropLock(table, args.target, lock);
  } else {
    const std::string holder = lockHolder();
    std::printf("refused %s by %s\n", resultText(code).c_str(),
                holder.empty() ? "nobody" : holder.c_str());
  }
  return 0;
}

int runAwait(const RoleArgs &role) {
  if (role.args.size() != 3) throw UsageError("wrong number of arguments");
  const Args args = lockArgs({role.client, {role.args[0], role.args[1]}}, 2);
  const int seconds = wholeNumber(role.args[2], "seconds");
  const auto start = std::chrono::steady_clock::now();
  OpenTable table;
  require(table.open(args.table), "opening " + args.table);
  std::map<std::string, int> refusals;  // "TEXT by HOLDER" -> how many
  bool granted = false;
  while (!granted && secondsSince(start) < seconds) {
    uint16_t lock = 0;
    const int16_t code = takeLock(table, args.target, &lock);
    if (code == TE_OK) {
      granted = true;
      dropLock(table, args.target, lock);
      break;
    }
    const std::string holder = lockHolder();
    ++refusals[resultText(code) + " by " + (holder.empty() ? "nobody" : holder)];
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  for (const auto &[refusal, count] : refusals)
    std::printf("refused %d: %s\n", count, refusal.c_str());
  // The wall clock's time too, for a check that measures from an event
  // of its own (a cut) on the same machine.
  const double epoch =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::printf("%s after %.2f s at %.2f\n", granted ? "granted" : "not granted", secondsSince(start),
              epoch);
  return granted ? 0 : 1;
}

}  // namespace hosts
