// server_lock_stress_test.cc: several processes locking, changing and
// releasing a few shared records as fast as they can: no two ever hold one
// record at once, and every process is served.
#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <vector>

#include "server_lock_fixture.h"

namespace server_lock_test {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kProcesses = 6;
constexpr int kRecords = 3;
constexpr std::chrono::seconds kRunFor{3};

// Counters every process sees: who holds each record now, and what each
// process got.
struct Shared {
  std::atomic<int> holders[kRecords];
  std::atomic<int> overlaps;
  std::atomic<int> grants[kProcesses];
  std::atomic<int> failures[kProcesses];
  std::atomic<int> lastFailure;
};

// One locked update: takes the guard first when `guarded` (released as
// soon as the record lock is placed, as the guard protocol does), then the
// record lock, writes the record in a transaction and unlocks it. Gives 0,
// 9 (locked by another: try again at once) or the failure.
int16_t lockedUpdate(LockClient &client, Shared &shared, int64_t record, bool guarded) {
  te::ServerLocks &locks = client.locks;
  if (guarded)
    if (int16_t code = locks.lockTable(1, TE_LOCK_GUARD)) return code;
  int16_t code = locks.lockRecord(1, record);
  if (guarded) locks.unlockTable(1, TE_LOCK_GUARD);
  if (code) return code;
  std::atomic<int> &holders = shared.holders[record - 1];
  if (holders.fetch_add(1) != 0) ++shared.overlaps;
  client.session.run("BEGIN");
  code = locks.beginWrite(1);
  if (code == 0) code = locks.changeRecord(1, record);
  client.session.run(code == 0 ? "COMMIT" : "ROLLBACK");
  locks.endWrite(code == 0);
  holders.fetch_sub(1);
  locks.unlockRecord(1, record);
  return code;
}

int runUpdates(Channel &channel, Shared &shared, int me, int32_t table, bool guarded) {
  LockClient client("updater " + std::to_string(me), table, waitsOf(Milliseconds{10000}));
  channel.send(Reply{0});
  Reply go;
  if (channel.receive(go, engine_test::kReplyTimeout) != Received::kMessage) return 2;
  const auto end = Clock::now() + kRunFor;
  for (uint64_t n = static_cast<uint64_t>(me); Clock::now() < end;
       n = n * 6364136223846793005u + 1) {
    int64_t record = static_cast<int64_t>((n >> 33) % kRecords) + 1;
    int16_t code = lockedUpdate(client, shared, record, guarded);
    if (code == 0) {
      ++shared.grants[me];
    } else if (code != 9) {
      ++shared.failures[me];
      shared.lastFailure = code;
    }
  }
  return 0;
}

using ServerLockStress = ServerLockTest<::testing::TestWithParam<bool>>;

TEST_P(ServerLockStress, NoTwoProcessesEverHoldOneRecordAndEveryProcessIsServed) {
  const bool guarded = GetParam();
  void *memory =
      mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(memory, MAP_FAILED);
  Shared &shared = *new (memory) Shared{};
  {
    std::vector<std::unique_ptr<ChildProcess>> children;
    for (int me = 0; me < kProcesses; ++me)
      children.push_back(std::make_unique<ChildProcess>(
          [&, me](Channel &channel) { return runUpdates(channel, shared, me, table_, guarded); }));
    Reply ready;
    for (auto &child : children)
      ASSERT_EQ(child->channel().receive(ready, engine_test::kReplyTimeout), Received::kMessage);
    for (auto &child : children) child->channel().send(Reply{0});
    for (auto &child : children) EXPECT_EQ(child->finish(), 0);
  }
  EXPECT_EQ(shared.overlaps.load(), 0) << "two processes held one record at once";
  for (int me = 0; me < kProcesses; ++me) {
    EXPECT_GT(shared.grants[me].load(), 0) << "process " << me << " was never served";
    EXPECT_EQ(shared.failures[me].load(), 0)
        << "process " << me << " failed, last with " << shared.lastFailure.load();
  }
  munmap(memory, sizeof(Shared));
}

INSTANTIATE_TEST_SUITE_P(Protocols, ServerLockStress, ::testing::Values(false, true),
                         [](const auto &info) {
                           return std::string(info.param ? "UnderTheGuard" : "RecordLocksAlone");
                         });

}  // namespace
}  // namespace server_lock_test
