// server_lock_processes_test.cc: locks between client processes on the
// server: refusals naming the holder, a killed holder's or waiter's locks
// ending with its connection, waiters woken by releases in the order they
// came, and waits that end with the lock wait.
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "server_lock_fixture.h"

namespace server_lock_test {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int64_t kRecord = 3;
constexpr Milliseconds kLongWait{20000};

Reply lockRecord(LockClient &client, int64_t record) {
  return answer(client, client.locks.lockRecord(1, record));
}
Reply unlockRecord(LockClient &client, int64_t record) {
  return answer(client, client.locks.unlockRecord(1, record));
}
Reply lockTable(LockClient &client, int64_t type) {
  return answer(client, client.locks.lockTable(1, int(type)));
}
Reply unlockTable(LockClient &client, int64_t type) {
  return answer(client, client.locks.unlockTable(1, int(type)));
}
// Begins a write transaction and waits for what stands in its way.
Reply beginWrite(LockClient &client, int64_t) {
  client.session.run("BEGIN");
  int16_t code = client.locks.beginWrite(1);
  if (code != 0) client.session.run("ROLLBACK");
  return answer(client, code);
}
// One read, or one write of record `record`, in a transaction of its own.
Reply readOnce(LockClient &client, int64_t) {
  client.session.run("BEGIN");
  int16_t code = client.locks.beginRead(1);
  client.session.run("ROLLBACK");
  return answer(client, code);
}
Reply writeOnce(LockClient &client, int64_t record) {
  client.session.run("BEGIN");
  int16_t code = client.locks.beginWrite(1);
  if (code == 0) code = client.locks.changeRecord(1, record);
  client.session.run("ROLLBACK");
  return answer(client, code);
}
Reply commitWrite(LockClient &client, int64_t) {
  client.session.run("COMMIT");
  client.locks.endWrite(true);
  return Reply{0};
}

// Waits until `count` requests on the table wait in the server's queue
// (so that the next one surely comes after them).
void awaitWaiters(int32_t table, int count) {
  ServerSession observer("observer");
  const auto deadline = Clock::now() + engine_test::kReplyTimeout;
  while (Clock::now() < deadline) {
    te::Query waiters(
        observer.db(),
        "SELECT count(DISTINCT pid) FROM pg_locks WHERE locktype = 'advisory' AND NOT granted"
        " AND ((classid::bigint << 32) | objid::bigint) BETWEEN ?::bigint AND ?::bigint");
    waiters.bindInteger(1, te::serverLockKey(table, 0))
        .bindInteger(2, te::serverLockKey(table, te::kSlotSpan - 1));
    if (waiters.next() && waiters.integer(0) >= count) return;
    std::this_thread::sleep_for(Milliseconds{5});
  }
  ADD_FAILURE() << "the server never had " << count << " waiters";
}

// The request posted last to `peer` is answered, and granted.
void expectGranted(LockPeer &peer) {
  std::optional<Reply> granted = peer.reply(engine_test::kReplyTimeout);
  ASSERT_TRUE(granted) << "no answer";
  EXPECT_EQ(granted->code, 0) << "refused because of " << granted->text;
}

using ServerLockProcesses = ServerLockTest<>;

TEST_F(ServerLockProcesses, AKilledHoldersRecordLockIsGrantedToTheOtherWithinASecond) {
  LockPeer holder("doomed holder", table_, waitsOf(kLongWait));
  LockPeer other("surviving client", table_, waitsOf(kLongWait));
  ASSERT_EQ(holder.call(lockRecord, kRecord).code, 0);
  Reply refused = other.call(lockRecord, kRecord);
  EXPECT_EQ(refused.code, 9);
  EXPECT_STREQ(refused.text, "doomed holder");

  holder.kill();
  const auto killed = Clock::now();
  Reply granted;
  do {
    granted = other.call(lockRecord, kRecord);
  } while (granted.code == 9 && Clock::now() - killed < std::chrono::seconds{5});
  auto took = std::chrono::duration_cast<Milliseconds>(Clock::now() - killed);
  EXPECT_EQ(granted.code, 0);
  EXPECT_LT(took.count(), 1000) << "the dead holder's lock lasted " << took.count() << " ms";
}

TEST_F(ServerLockProcesses, AKilledHoldersTableLockWakesTheWaiter) {
  LockPeer holder("doomed holder", table_, waitsOf(kLongWait));
  LockPeer waiter("waiting client", table_, waitsOf(kLongWait));
  ASSERT_EQ(holder.call(lockTable, TE_LOCK_FULL).code, 0);
  waiter.post(lockTable, TE_LOCK_WRITE);
  awaitWaiters(table_, 1);
  holder.kill();
  expectGranted(waiter);
}

TEST_F(ServerLockProcesses, AWaiterKilledInLineBlocksNobodyAfterIt) {
  LockPeer holder("holding client", table_, waitsOf(kLongWait));
  LockPeer doomed("doomed waiter", table_, waitsOf(Milliseconds{60000}));
  // Shorter than the dead waiter's wait: a dead request still in line
  // would keep this one out until it ran out.
  LockPeer later("later client", table_, waitsOf(Milliseconds{5000}));
  ASSERT_EQ(holder.call(lockTable, TE_LOCK_GUARD).code, 0);
  doomed.post(lockTable, TE_LOCK_FULL);
  awaitWaiters(table_, 1);
  later.post(lockTable, TE_LOCK_PREVENT_FULL);
  awaitWaiters(table_, 2);
  // The guard stays: only the dead request in line stands before it.
  doomed.kill();
  expectGranted(later);
}

TEST_F(ServerLockProcesses, AWaiterIsWokenWhenTheHolderReleases) {
  LockPeer holder("holding client", table_, waitsOf(kLongWait));
  LockPeer waiter("waiting client", table_, waitsOf(kLongWait));
  ASSERT_EQ(holder.call(lockTable, TE_LOCK_WRITE).code, 0);
  waiter.post(lockTable, TE_LOCK_GUARD);
  awaitWaiters(table_, 1);
  EXPECT_FALSE(waiter.reply(Milliseconds{200})) << "granted while the holder keeps its lock";
  ASSERT_EQ(holder.call(unlockTable, TE_LOCK_WRITE).code, 0);
  expectGranted(waiter);
}

// Two requests that wait in line, the second of which would go beside the
// held lock alone: it is served after the first, never before it or
// beside it.
TEST_F(ServerLockProcesses, RequestsInLineAreServedInTheOrderTheyCame) {
  struct Case {
    const char *what;
    LockOp first;
    int64_t firstArg;
    LockOp firstEnd;
    int64_t firstEndArg;
    int64_t secondType;
  };
  const Case cases[] = {
      {"a full lock, then a prevent-full lock", lockTable, TE_LOCK_FULL, unlockTable, TE_LOCK_FULL,
       TE_LOCK_PREVENT_FULL},
      {"a write, then a guard (writer preference)", beginWrite, 0, commitWrite, 0, TE_LOCK_GUARD},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    LockPeer guard("guarding client", table_, waitsOf(kLongWait));
    LockPeer first("first in line", table_, waitsOf(kLongWait));
    LockPeer second("second in line", table_, waitsOf(kLongWait));
    ASSERT_EQ(guard.call(lockTable, TE_LOCK_GUARD).code, 0);
    first.post(c.first, c.firstArg);
    awaitWaiters(table_, 1);
    second.post(lockTable, c.secondType);
    awaitWaiters(table_, 2);
    EXPECT_FALSE(second.reply(Milliseconds{200})) << "overtook the request before it";
    ASSERT_EQ(guard.call(unlockTable, TE_LOCK_GUARD).code, 0);
    expectGranted(first);
    EXPECT_FALSE(second.reply(Milliseconds{200})) << "granted beside the first";
    ASSERT_EQ(first.call(c.firstEnd, c.firstEndArg).code, 0);
    expectGranted(second);
  }
}

// Reads and writes wait for full and write locks held, not for those
// still waiting in line: a record lock held for as long as a user edits
// the record must not hold every reader back behind a full lock asked for.
TEST_F(ServerLockProcesses, ReadsAndWritesPassALockWaitingInLine) {
  for (int type : {TE_LOCK_FULL, TE_LOCK_WRITE}) {
    SCOPED_TRACE("table lock " + std::to_string(type));
    LockPeer editor("editing client", table_, waitsOf(kLongWait));
    LockPeer locker("locking client", table_, waitsOf(kLongWait));
    LockPeer other("other client", table_, waitsOf(Milliseconds{200}));
    ASSERT_EQ(editor.call(lockRecord, kRecord).code, 0);
    locker.post(lockTable, type);
    awaitWaiters(table_, 1);
    EXPECT_EQ(other.call(readOnce).code, 0);
    EXPECT_EQ(other.call(writeOnce, kRecord + 1).code, 0);
    ASSERT_EQ(editor.call(unlockRecord, kRecord).code, 0);
    expectGranted(locker);
    EXPECT_EQ(other.call(readOnce).code, type == TE_LOCK_FULL ? 119 : 0);
    EXPECT_EQ(other.call(writeOnce, kRecord + 1).code, 119);
  }
}

// Every wait ends with its clear code once its wait has run out, naming
// who stood in the way: the lock wait for locks, the busy wait (longer
// here) while only a write under way stands in the way.
TEST_F(ServerLockProcesses, WaitsEndWhenTheirWaitRunsOut) {
  constexpr Milliseconds kLockWait{200}, kBusyWait{800};
  struct Case {
    const char *what;
    LockOp hold;
    int64_t held;
    LockOp ask;
    int64_t asked;
    int16_t expected;
  };
  const Case cases[] = {
      {"full lock against a prevent-full lock", lockTable, TE_LOCK_PREVENT_FULL, lockTable,
       TE_LOCK_FULL, 119},
      {"record lock against a write lock", lockTable, TE_LOCK_WRITE, lockRecord, kRecord, 119},
      {"write against a guard", lockTable, TE_LOCK_GUARD, beginWrite, 0, 119},
      {"full lock against a write under way", beginWrite, 0, lockTable, TE_LOCK_FULL, 118},
      {"guard against a write under way", beginWrite, 0, lockTable, TE_LOCK_GUARD, 118},
      {"write against a write under way", beginWrite, 0, beginWrite, 0, 118},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    LockPeer holder("holding client", table_, waitsOf(kLongWait));
    LockPeer asker("asking client", table_, waitsOf(kLockWait, kBusyWait));
    ASSERT_EQ(holder.call(c.hold, c.held).code, 0);
    const auto asked = Clock::now();
    Reply refused = asker.call(c.ask, c.asked);
    auto took = std::chrono::duration_cast<Milliseconds>(Clock::now() - asked);
    EXPECT_EQ(refused.code, c.expected);
    if (c.expected == 119) {
      EXPECT_STREQ(refused.text, "holding client");
    }
    Milliseconds waitFor = c.expected == 119 ? kLockWait : kBusyWait;
    EXPECT_GE(took.count(), waitFor.count()) << "gave up before its wait ran out";
  }
}

// A write waits for another write to end past the lock wait, and goes
// ahead as soon as it has.
TEST_F(ServerLockProcesses, AWriteGoesAheadWhenTheWriteBeforeItEnds) {
  LockPeer first("first writer", table_, waitsOf(kLongWait));
  LockPeer second("second writer", table_, waitsOf(Milliseconds{100}, kLongWait));
  ASSERT_EQ(first.call(beginWrite).code, 0);
  second.post(beginWrite);
  awaitWaiters(table_, 1);
  EXPECT_FALSE(second.reply(Milliseconds{300})) << "gave up after the lock wait";
  ASSERT_EQ(first.call(commitWrite).code, 0);
  expectGranted(second);
}

// `rounds` writes of record `record` one after another, each in a
// transaction of its own; the first refusal ends the run and is the
// reply. Value: the writes made.
Reply writeRounds(LockClient &client, int64_t rounds) {
  Reply done{0};
  for (; done.value < rounds; ++done.value) {
    client.session.run("BEGIN");
    int16_t code = client.locks.beginWrite(1);
    if (code == 0) code = client.locks.changeRecord(1, kRecord);
    client.session.run(code == 0 ? "COMMIT" : "ROLLBACK");
    client.locks.endWrite(code == 0);
    if (code != 0) {
      Reply refused = answer(client, code);
      refused.value = done.value;
      return refused;
    }
  }
  return done;
}

// `rounds` times: locks record `record` and lets it go again, or is
// refused (9) because another client holds it just then; any other
// answer ends the run and is the reply. Value: the rounds done.
Reply lockRounds(LockClient &client, int64_t record) {
  constexpr int32_t kLockRounds = 300;
  Reply done{0};
  for (; done.value < kLockRounds; ++done.value) {
    int16_t code = client.locks.lockRecord(1, record);
    if (code == 0) code = client.locks.unlockRecord(1, record);
    if (code != 0 && code != 9) {
      Reply refused = answer(client, code);
      refused.value = done.value;
      return refused;
    }
  }
  return done;
}

// Writers that meet nothing but one another wait for the busy wait, however
// short their lock wait, also when a wait runs out just as the write
// before it ends and hands the table on; and record locks that change
// hands all the while beside them, on a record no write changes, stand in
// nobody's way.
TEST_F(ServerLockProcesses, WritesMeetingOnlyEachOtherNeverRunOutOfTheLockWait) {
  constexpr int kWriters = 4, kLockers = 2;
  constexpr int64_t kRounds = 300;
  std::vector<std::unique_ptr<LockPeer>> writers, lockers;
  for (int i = 0; i < kWriters; ++i)
    writers.push_back(std::make_unique<LockPeer>("writer " + std::to_string(i), table_,
                                                 waitsOf(Milliseconds{1}, kLongWait)));
  for (int i = 0; i < kLockers; ++i)
    lockers.push_back(std::make_unique<LockPeer>("locker " + std::to_string(i), table_,
                                                 waitsOf(Milliseconds{1}, kLongWait)));
  for (auto &writer : writers) writer->post(writeRounds, kRounds);
  for (auto &locker : lockers) locker->post(lockRounds, kRecord + 1);
  for (auto *peers : {&writers, &lockers})
    for (auto &peer : *peers) {
      std::optional<Reply> done = peer->reply(engine_test::kReplyTimeout);
      ASSERT_TRUE(done) << "a client did not finish";
      EXPECT_EQ(done->code, 0) << "after " << done->value << " rounds, because of " << done->text;
    }
}

}  // namespace
}  // namespace server_lock_test
