// server_table_lock_test.cc: table and record locks between two processes
// whose tables live on the test server, through the engine's operations: a
// refusal names the holder, a killed holder's locks go to a waiting client
// at once, and the guard protocol loses no update.
#include <unistd.h>

#include <chrono>
#include <thread>

#include "../server_tables/server_table_peers.h"
#include "server_database.h"

namespace server_tables_test {
namespace {

using Clock = std::chrono::steady_clock;
using engine_test::kUntouchedHandle;
namespace ops = engine_test::ops;

constexpr int32_t kRecords = 3;
// Opens the test table; value 0.
Reply openBase(PeerState &s, int32_t) {
  return open(s, kBase);
}

// Goes to record number n and locks it.
Reply lockNumber(PeerState &s, int32_t n) {
  int16_t code = te_goto_number(s.table, n);
  if (code != 0) return failed("te_goto_number", code);
  return ops::lockRecord(s, 0);
}

// Goes to record number n and updates it (ops::bumpCurrent).
Reply bumpNumber(PeerState &s, int32_t n) {
  int16_t code = te_goto_number(s.table, n);
  if (code != 0) return failed("te_goto_number", code);
  return ops::bumpCurrent(s, 0);
}

class ServerTableLocks : public ServerTablesTest {
 protected:
  void SetUp() override {
    ServerTablesTest::SetUp();
    if (IsSkipped()) return;
    Peer setup("setup", base_);
    ASSERT_EQ(setup.call(createKeyed, kBase).code, 0);
    ASSERT_EQ(setup.call(openBase).code, 0);
    for (int32_t key = 1; key <= kRecords; ++key)
      ASSERT_EQ(setup.call(ops::addRecord, key).code, 0);
  }

  // Peers started from now on wait long enough for locks in their way
  // that no wait runs out on a loaded machine unless the lock it waits for
  // is really held.
  static void waitLongForLocks() { ::setenv("TABENGINE_LOCK_WAIT_MS", "20000", 1); }

  // A client name no other test program uses at the same time, so that
  // the server's view of its requests is this test's alone.
  static std::string clientName(const std::string &role) {
    return role + " " + std::to_string(::getpid());
  }

  // Waits until a request of client `client` waits in the server's lock
  // queue: what follows surely happens while it waits.
  static void awaitWaiting(const std::string &client) {
    std::unique_ptr<te::TableDatabase> observer = te::openServerDatabase(zt::testing::testServer());
    for (auto end = Clock::now() + engine_test::kReplyTimeout; Clock::now() < end;) {
      te::Query waiting(
          *observer,
          "SELECT count(*) FROM pg_catalog.pg_locks l JOIN tabengine.te_lock_clients c"
          " ON c.pid = l.pid WHERE l.locktype = 'advisory' AND NOT l.granted"
          " AND c.client = ?");
      waiting.bindText(1, client);
      if (waiting.next() && waiting.integer(0) > 0) return;
      std::this_thread::sleep_for(engine_test::Milliseconds{5});
    }
    ADD_FAILURE() << client << " never waited in the server's queue";
  }
};

TEST_F(ServerTableLocks, ARecordLockHeldElsewhereIsRefusedNamingItsHolder) {
  const std::string holderName = clientName("holder");
  Peer holder(holderName, base_), other(clientName("other"), base_);
  ASSERT_EQ(holder.call(openBase).code, 0);
  ASSERT_EQ(other.call(openBase).code, 0);
  ASSERT_EQ(holder.call(lockNumber, 2).code, 0);

  Reply refused = other.call(lockNumber, 2);
  EXPECT_EQ(refused.code, 9);
  EXPECT_EQ(refused.value, kUntouchedHandle) << "a refused lock wrote a handle";
  Reply named = other.call(ops::lockHolder);
  EXPECT_EQ(named.code, 0);
  EXPECT_EQ(std::string(named.text), holderName);
  EXPECT_EQ(other.call(bumpNumber, 2).code, 9) << "a record locked elsewhere was replaced";
  EXPECT_EQ(other.call(lockNumber, 3).code, 0) << "the lock stopped another record";

  ASSERT_EQ(holder.call(ops::unlockRecord).code, 0);
  EXPECT_EQ(other.call(lockNumber, 2).code, 0) << "the released lock still counts";
}

// A lock the doomed holder takes, and a request of the other client that
// waits for it in the server's queue.
struct KilledHolderCase {
  const char *name;
  const char *holderTakes;
  engine_test::PeerOp take;
  int32_t takeArg;
  const char *otherWaitsFor;
  engine_test::PeerOp wait;
  int32_t waitArg;
};

class KilledHolder : public ServerTableLocks,
                     public ::testing::WithParamInterface<KilledHolderCase> {};

TEST_P(KilledHolder, ItsLocksGoToTheWaitingClientWithinASecond) {
  const KilledHolderCase &c = GetParam();
  const std::string survivorName = clientName("survivor");
  waitLongForLocks();
  Peer holder(clientName("doomed"), base_), survivor(survivorName, base_);
  ASSERT_EQ(holder.call(openBase).code, 0);
  ASSERT_EQ(survivor.call(openBase).code, 0);
  ASSERT_EQ(holder.call(c.take, c.takeArg).code, 0) << c.holderTakes;
  ASSERT_EQ(holder.call(lockNumber, 2).code, 0);

  survivor.post(c.wait, c.waitArg);
  awaitWaiting(survivorName);
  holder.kill();
  const auto killed = Clock::now();
  std::optional<Reply> granted = survivor.reply();
  const auto took = std::chrono::duration_cast<engine_test::Milliseconds>(Clock::now() - killed);
  ASSERT_TRUE(granted) << c.otherWaitsFor << ": no answer";
  EXPECT_EQ(granted->code, 0) << c.otherWaitsFor << ": " << granted->text;
  EXPECT_LT(took.count(), 1000) << c.otherWaitsFor << " was granted " << took.count()
                                << " ms after the holder died";
  Reply record = survivor.call(lockNumber, 2);
  EXPECT_EQ(record.code, 0) << "the dead holder's record lock still counts: " << record.text;
}

INSTANTIATE_TEST_SUITE_P(
    Locks, KilledHolder,
    ::testing::Values(KilledHolderCase{"RecordLock", "a record lock", lockNumber, 1, "a write lock",
                                       ops::tableLock, TE_LOCK_WRITE},
                      KilledHolderCase{"GuardLock", "a guard lock", ops::tableLock, TE_LOCK_GUARD,
                                       "a write", bumpNumber, 3},
                      KilledHolderCase{"FullLock", "a full lock", ops::tableLock, TE_LOCK_FULL,
                                       "a record lock", lockNumber, 3}),
    [](const ::testing::TestParamInfo<KilledHolderCase> &info) {
      return std::string(info.param.name);
    });

constexpr engine_test::Milliseconds kRunTime{3000};

TEST_F(ServerTableLocks, TwoProcessesUnderTheGuardLoseNoUpdate) {
  waitLongForLocks();
  Peer alice(clientName("alice"), base_), bob(clientName("bob"), base_);
  ASSERT_EQ(alice.call(openBase).code, 0);
  ASSERT_EQ(bob.call(openBase).code, 0);

  engine_test::expectGuardedUpdatersLoseNoUpdate<kRecords>(alice, bob, kRunTime);
}

}  // namespace
}  // namespace server_tables_test
