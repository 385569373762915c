// lock_table_test.cc: the table's lock table in NAME.lck, shared by every
// session, through processes that die or stop inside it.
// - A session killed at a random instant while it takes and releases
//   table and record locks and writes under them leaves the lock table
//   consistent: the next session gets every lock (within the lock wait of
//   a second), the locks it holds are its own, and they all end with it.
// - A session stopped while it holds the lock table's mutex delays nobody
//   beyond the lock wait: requests end with a clear code naming it, and
//   once it is killed everything goes ahead at once.
//
// ZAMTABLE_MISHAP_ROUNDS sets the number of kills (default 60) and
// ZAMTABLE_TEST_SEED replays a run's draws; which instant a kill meets
// still depends on the machine's timing.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "lock_registry.h"
#include "mishap_support.h"
#include "session.h"

namespace mishaps {
namespace {

using engine_test::EngineProcessTest;
using engine_test::Milliseconds;
using engine_test::Peer;
using engine_test::PeerOp;
using engine_test::PeerState;
namespace ops = engine_test::ops;

constexpr int32_t kRecords = 8;

// Sets the lock wait of every session the test starts, for its length.
class LockWait {
 public:
  explicit LockWait(const char *milliseconds) {
    ::setenv("TABENGINE_LOCK_WAIT_MS", milliseconds, 1);
  }
  ~LockWait() { ::unsetenv("TABENGINE_LOCK_WAIT_MS"); }
  LockWait(const LockWait &) = delete;
  LockWait &operator=(const LockWait &) = delete;
};

// What the locker does, drawn anew at each step.
enum class Step { LockRecord, UnlockRecord, TableLock, TableUnlock, Write };

// Takes and releases table and record locks and writes under them, in
// an order drawn from `seed`, until it is killed.
[[noreturn]] void lockForEver(const std::string &table, uint32_t seed) {
  std::mt19937 draw(seed);
  PeerState state{table};
  ops::openTable(state, 0);
  std::vector<uint16_t> recordLocks;
  std::vector<int16_t> tableLocks;
  for (;;) {
    switch (Step(draw() % 5)) {
      case Step::LockRecord: {
        uint16_t lock = 0;
        if (te_goto_number(state.table, int32_t(draw() % kRecords) + 1) == 0 &&
            te_record_lock(state.table, &lock) == 0)
          recordLocks.push_back(lock);
        break;
      }
      case Step::UnlockRecord:
        if (!recordLocks.empty() && te_record_unlock(state.table, recordLocks.back()) == 0)
          recordLocks.pop_back();
        break;
      case Step::TableLock: {
        int16_t type = int16_t(draw() % 4) + TE_LOCK_FULL;
        if (te_table_lock(state.table, type) == 0) tableLocks.push_back(type);
        break;
      }
      case Step::TableUnlock:
        if (!tableLocks.empty() && te_table_unlock(state.table, tableLocks.back()) == 0)
          tableLocks.pop_back();
        break;
      case Step::Write:
        te_goto_number(state.table, int32_t(draw() % kRecords) + 1);
        ops::bumpCurrent(state, 0);
        break;
    }
  }
}

// The locks te_examine_locks lists for `table`: how many, and how many of
// them belong to a session that is not alive or is not `client`.
struct Listed {
  int32_t tableLocks = -1;
  int32_t recordLocks = -1;
  int32_t others = -1;
};

Listed listedLocks(const std::string &table, const char *client) {
  TeLockReport *report = nullptr;
  if (te_examine_locks(table.c_str(), &report) != 0) return {};
  Listed listed{report->tableLockCount, report->recordLockCount, 0};
  auto other = [&](const TeHolderInfo &holder) {
    return holder.alive != 1 || std::string(holder.client) != client;
  };
  for (int32_t i = 0; i < report->tableLockCount; ++i)
    listed.others += other(report->tableLocks[i].holder);
  for (int32_t i = 0; i < report->recordLockCount; ++i)
    listed.others += other(report->recordLocks[i].holder);
  te_examine_free(report);
  return listed;
}

// The next session after a kill: takes a full lock (which meets every
// lock of another session), a lock on every record and a write lock, and
// writes; then checks that the lock table lists its own locks alone, and
// none once it has let go of them.
Reply takeEveryLock(const std::string &table) {
  PeerState state{table};
  Reply reply = ops::openTable(state, 0);
  if (reply.code != 0) return reply;
  if (int16_t code = te_table_lock(state.table, TE_LOCK_FULL))
    return engine_test::failed("the full lock", code);
  if (int16_t code = te_table_unlock(state.table, TE_LOCK_FULL))
    return engine_test::failed("releasing the full lock", code);
  reply = ops::lockEveryRecord(state, 0);
  if (reply.code != 0) return reply;
  if (int16_t code = te_table_lock(state.table, TE_LOCK_WRITE))
    return engine_test::failed("the write lock", code);
  if (int16_t code = te_goto_number(state.table, 1)) return engine_test::failed("going", code);
  reply = ops::bumpCurrent(state, 0);
  if (reply.code != 0) return reply;
  Listed held = listedLocks(table, "mishap");
  if (held.tableLocks != 1 || held.recordLocks != kRecords || held.others != 0)
    return engine_test::failed("the locks listed while held", held.tableLocks * 100 + held.others);
  if (int16_t code = te_table_close(state.table)) return engine_test::failed("closing", code);
  Listed after = listedLocks(table, "mishap");
  if (after.tableLocks != 0 || after.recordLocks != 0)
    return engine_test::failed("the locks listed after the close", after.recordLocks);
  return Reply{0};
}

class LockTableKills : public EngineProcessTest {
 protected:
  void SetUp() override { createTable({1, 2, 3, 4, 5, 6, 7, 8}); }
  LockWait wait_{"1000"};
};

TEST_F(LockTableKills, ALockerKilledAtAnyInstantLeavesEveryLockToTheNextSession) {
  const uint32_t seed = runSeed();
  std::mt19937 draw(seed);
  const uint32_t rounds = numberFromEnvironment("ZAMTABLE_MISHAP_ROUNDS", 60);
  for (uint32_t round = 1; round <= rounds && !HasFailure(); ++round) {
    const uint32_t lockerSeed = draw();
    ChildProcess locker([&](Channel &channel) {
      if (te_session_start("locker", TE_SHARE_SHARED) != 0) return 1;
      channel.send(Reply{0});
      lockForEver(table(), lockerSeed);
    });
    Reply ready;
    ASSERT_EQ(locker.channel().receive(ready, kReplyTimeout), Received::kMessage);
    std::this_thread::sleep_for(std::chrono::microseconds(draw() % 20000));
    locker.kill();
    Reply next = inSession([&] { return takeEveryLock(table()); });
    EXPECT_EQ(next.code, 0) << "round " << round << ": " << next.text;
  }
}

// A session that opens `table`, takes its lock table's mutex and stops
// holding it; its channel message is its process id. Once it goes on it
// lets go and ends.
int holdMutexStopped(Channel &channel, const std::string &table) {
  if (te_session_start("stopper", TE_SHARE_SHARED) != 0) return 10;
  PeerState state{table};
  if (ops::openTable(state, 0).code != 0) return 11;
  te::Session &s = te::session();
  te::LockTable &locks = te::tableHandle(s, state.table).store->registry().lockTable();
  te::LockTable::Held held(locks, s.token, te::LockTable::Clock::now());
  if (!held) return 12;
  Reply ready{0};
  ready.value = int32_t(::getpid());
  channel.send(ready);
  // In a process group of its own, so that the group never becomes
  // orphaned (the kernel would wake it with SIGCONT).
  ::setpgid(0, 0);
  ::raise(SIGSTOP);
  return 0;
}

Reply lockRecordTwo(PeerState &s, int32_t) {
  Reply reply = ops::gotoNumber(s, 2);
  return reply.code == 0 ? ops::lockRecord(s, 0) : reply;
}

Reply bumpRecordThree(PeerState &s, int32_t) {
  Reply reply = ops::gotoNumber(s, 3);
  return reply.code == 0 ? ops::bumpCurrent(s, 0) : reply;
}

// One request made while the mutex's holder is stopped, and the result it
// must end with: 119 naming the holder (a lock or a write), or 118 (a
// release: nothing is released).
struct StoppedCase {
  const char *name;
  PeerOp request;
  int32_t arg;
  int16_t result;
};

using LockTableStop = EngineProcessTest;

TEST_F(LockTableStop, AStoppedMutexHolderDelaysNobodyBeyondTheLockWait) {
  SKIP_ON_SERVER("the lock table's mutex in NAME.lck; the server keeps its locks itself");
  LockWait wait("1000");
  constexpr Milliseconds kLockWait{1000}, kSlack{5000};
  createTable({1, 2, 3});
  Peer alice("alice", table());
  ASSERT_EQ(alice.call(ops::openTable).code, 0);
  ASSERT_EQ(alice.call(ops::gotoNumber, 1).code, 0);
  ASSERT_EQ(alice.call(ops::lockRecord).code, 0);

  ChildProcess stopper([&](Channel &channel) { return holdMutexStopped(channel, table()); });
  Reply ready;
  ASSERT_EQ(stopper.channel().receive(ready, kReplyTimeout), Received::kMessage);
  ASSERT_EQ(ready.code, 0);
  pid_t stopped = pid_t(ready.value);
  // However the test ends, the stopper goes on and ends.
  std::shared_ptr<void> resume(nullptr, [stopped](void *) { ::kill(stopped, SIGCONT); });

  const StoppedCase cases[] = {
      {"record lock", lockRecordTwo, 0, 119},
      {"table lock", ops::tableLock, TE_LOCK_WRITE, 119},
      {"write", bumpRecordThree, 0, 119},
      {"release", ops::unlockRecord, 0, 118},
  };
  for (const StoppedCase &c : cases) {
    alice.post(c.request, c.arg);
    std::optional<Reply> answer = alice.reply(kLockWait + kSlack);
    ASSERT_TRUE(answer) << c.name << " waited for the stopped holder";
    EXPECT_EQ(answer->code, c.result) << c.name;
    if (c.result == 119) {
      EXPECT_STREQ(alice.call(ops::lockHolder).text, "stopper") << c.name;
    }
  }

  // Killed while it holds the mutex: the next taker finds it consistent.
  stopper.kill();
  resume.reset();
  for (const StoppedCase &c : cases)
    EXPECT_EQ(alice.call(c.request, c.arg).code, 0) << c.name << " after the holder died";
  EXPECT_EQ(alice.call(ops::closeTable).code, 0);
}

}  // namespace
}  // namespace mishaps
