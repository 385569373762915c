// multi_fair_lock_test.cc: lock requests on one table served in the order
// they come. A waiting write stops new guard locks, waiting table-lock
// requests form a line in which guards pass guards, a guard asked for right
// after a refused record lock is granted all the same while the holder
// keeps the record, many processes updating the same few records under
// the guard-lock protocol never fail, a full lock is granted against many
// record lockers, and a session stopped inside a write delays no release
// beyond the lock wait.
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "engine_test_support.h"
#include "lock_bytes.h"
#include "server_database.h"
#include "test_server.h"

namespace engine_test {
namespace {

constexpr int32_t kRecords = 3;
constexpr int kWorkers = 8;

// The file of the stop sign a loop in a peer watches.
std::string stopSignOf(const PeerState &s) {
  return s.tableName + ".stop";
}

// Updates records 1, 2, 3, 1, ... with ops::guardedBump, trying again at
// once whenever another process holds the record locked: `times` updates,
// or with `times` 0 until the stop sign appears. In the latter case the
// refusals of the lock wait (119) are counted, not failures: another
// process's full lock may keep this one waiting. Any other failure ends
// the run and is the reply. Value: the updates made.
Reply updateRecords(PeerState &s, int32_t times) {
  const bool untilStopped = times == 0;
  int32_t updates = 0;
  for (int32_t i = int32_t(::getpid());
       untilStopped ? ::access(stopSignOf(s).c_str(), F_OK) != 0 : updates < times; ++i) {
    Reply one = ops::guardedBump(s, 1 + i % kRecords);
    if (one.code == 0) ++updates;
    if (one.code != 0 && one.code != 9 && !(untilStopped && one.code == 119)) {
      one.value = updates;
      return one;
    }
  }
  Reply done{0};
  done.value = updates;
  return done;
}

// Takes and releases a full table lock `rounds` times, with a short pause
// between; the first refusal ends the run. Value: the locks granted.
Reply fullLockRounds(PeerState &s, int32_t rounds) {
  Reply done{0};
  for (; done.value < rounds; ++done.value) {
    int16_t code = te_table_lock(s.table, TE_LOCK_FULL);
    if (code != 0) {
      Reply refused = failed("te_table_lock (full) in round " + std::to_string(done.value), code);
      refused.value = done.value;
      return refused;
    }
    code = te_table_unlock(s.table, TE_LOCK_FULL);
    if (code != 0) return failed("te_table_unlock (full)", code);
    std::this_thread::sleep_for(Milliseconds{2});
  }
  return done;
}

// Value: the peer's process id.
Reply processId(PeerState &, int32_t) {
  Reply reply{0};
  reply.value = int32_t(::getpid());
  return reply;
}

// Locks the current record, which another process holds, and asks for the
// guard lock at once, as a read that retries a refused lock does. Code:
// the guard's (the refusal must be 9).
Reply guardAfterRefusedLock(PeerState &s, int32_t) {
  if (Reply guarded = ops::refusedThenGuard(s); guarded.code != 0) return guarded;
  return Reply{te_table_unlock(s.table, TE_LOCK_GUARD)};
}

class MultiFairLock : public EngineProcessTest {
 protected:
  void SetUp() override { createTable({1, 2, 3}); }

  // Peers with the table open.
  std::vector<std::unique_ptr<Peer>> openPeers(int count) {
    std::vector<std::unique_ptr<Peer>> peers;
    for (int i = 0; i < count; ++i) {
      peers.push_back(std::make_unique<Peer>("worker" + std::to_string(i), table()));
      Reply opened = peers.back()->call(ops::openTable);
      EXPECT_EQ(opened.code, 0) << opened.text;
    }
    return peers;
  }

  // True once the `waiters`-th request of the test waits, within the reply
  // timeout: on table files once another process holds a write lock on a
  // byte of NAME.lck in [start, start + length) (`found` gets the first
  // such byte); on the server once `waiters` connections wait in its lock
  // queue.
  bool awaitWaiting(int waiters, off_t start, off_t length, off_t *found = nullptr) {
    if (zt::testing::testsOnServer()) return awaitServerWaiters(waiters);
    int fd = ::open((table() + ".lck").c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    bool seen = false;
    for (auto end = std::chrono::steady_clock::now() + kReplyTimeout;
         !seen && std::chrono::steady_clock::now() < end;) {
      struct flock probe {};
      probe.l_type = F_RDLCK;
      probe.l_whence = SEEK_SET;
      probe.l_start = start;
      probe.l_len = length;
      seen = ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
      if (seen && found) *found = probe.l_start;
      if (!seen) std::this_thread::sleep_for(Milliseconds{1});
    }
    ::close(fd);
    return seen;
  }

  // True once `waiters` connections to the test's database wait for a
  // lock on the server, within the reply timeout.
  static bool awaitServerWaiters(int waiters) {
    std::unique_ptr<te::TableDatabase> observer =
        te::openServerDatabase(std::getenv("TABENGINE_SERVER"));
    for (auto end = std::chrono::steady_clock::now() + kReplyTimeout;
         std::chrono::steady_clock::now() < end;) {
      te::Query waiting(*observer,
                        "SELECT count(DISTINCT pid) FROM pg_catalog.pg_locks WHERE NOT granted"
                        " AND locktype = 'advisory' AND database = (SELECT oid FROM"
                        " pg_catalog.pg_database WHERE datname = current_database())");
      if (waiting.next() && waiting.integer(0) >= waiters) return true;
      std::this_thread::sleep_for(Milliseconds{1});
    }
    return false;
  }
};

TEST_F(MultiFairLock, EightLockedUpdatersOnThreeRecordsNeverFail) {
  constexpr int32_t kEach = 60;
  auto peers = openPeers(kWorkers);
  for (auto &peer : peers) peer->post(updateRecords, kEach);
  int32_t made = 0;
  for (auto &peer : peers) {
    std::optional<Reply> done = peer->reply();
    ASSERT_TRUE(done) << "deadlocked";
    EXPECT_EQ(done->code, 0) << done->text;
    made += done->value;
  }
  EXPECT_EQ(made, kWorkers * kEach);
  Reply sum = peers.front()->call(ops::sumOfCounts);
  ASSERT_EQ(sum.code, 0) << sum.text;
  EXPECT_EQ(sum.value, made);
  EXPECT_EQ(peers.front()->call(ops::checkEveryRecord).code, 0);
}

TEST_F(MultiFairLock, FullLockIsGrantedAgainstEightRecordLockers) {
  auto workers = openPeers(kWorkers);
  Peer boss("boss", table());
  ASSERT_EQ(boss.call(ops::openTable).code, 0);
  for (auto &worker : workers) worker->post(updateRecords, 0);
  Reply rounds = boss.call(fullLockRounds, 40);
  { std::ofstream(table() + ".stop") << "stop"; }
  EXPECT_EQ(rounds.code, 0) << rounds.text;
  int32_t updates = 0;
  for (auto &worker : workers) {
    std::optional<Reply> done = worker->reply();
    ASSERT_TRUE(done) << "deadlocked";
    EXPECT_EQ(done->code, 0) << done->text;
    updates += done->value;
  }
  Reply sum = boss.call(ops::sumOfCounts);
  ASSERT_EQ(sum.code, 0) << sum.text;
  EXPECT_EQ(sum.value, updates);
}

TEST_F(MultiFairLock, AWaitingWriteStopsNewGuards) {
  Peer alice("alice", table()), bob("bob", table()), carol("carol", table());
  for (Peer *peer : {&alice, &bob, &carol}) ASSERT_EQ(peer->call(ops::openTable).code, 0);
  ASSERT_EQ(alice.call(ops::tableLock, TE_LOCK_GUARD).code, 0);
  ASSERT_EQ(bob.call(ops::gotoNumber, 1).code, 0);
  bob.post(ops::bumpCurrent);  // waits for alice's guard
  ASSERT_TRUE(awaitWaiting(1, te::kWriteIntents, te::kRangeSpan)) << "bob's write never waited";
  carol.post(ops::tableLock, TE_LOCK_GUARD);  // must let bob's write pass
  ASSERT_TRUE(awaitWaiting(2, te::kTicketLine, te::kRangeSpan)) << "carol's guard never waited";
  ASSERT_EQ(alice.call(ops::tableUnlock, TE_LOCK_GUARD).code, 0);

  // Had carol's guard come first, bob's write would wait for it in vain.
  std::optional<Reply> written = bob.reply(), guarded = carol.reply();
  ASSERT_TRUE(written && guarded);
  EXPECT_EQ(written->code, 0) << written->text;
  EXPECT_EQ(guarded->code, 0) << guarded->text;
  EXPECT_EQ(carol.call(ops::tableUnlock, TE_LOCK_GUARD).code, 0);
  EXPECT_EQ(carol.call(ops::sumOfCounts).value, 1);
}

TEST_F(MultiFairLock, WaitingTableLocksAreServedInOrder) {
  Peer alice("alice", table()), bob("bob", table()), carol("carol", table());
  for (Peer *peer : {&alice, &bob, &carol}) ASSERT_EQ(peer->call(ops::openTable).code, 0);
  ASSERT_EQ(alice.call(ops::tableLock, TE_LOCK_GUARD).code, 0);
  bob.post(ops::tableLock, TE_LOCK_FULL);  // waits for alice's guard
  off_t first = 0;
  ASSERT_TRUE(awaitWaiting(1, te::kTicketLine, te::kRangeSpan, &first)) << "bob never waited";
  // A guard goes with alice's, but carol came after bob: she waits in line.
  carol.post(ops::tableLock, TE_LOCK_GUARD);
  ASSERT_TRUE(awaitWaiting(2, first + 1, te::kRangeSpan)) << "carol's guard never waited";
  ASSERT_EQ(alice.call(ops::tableUnlock, TE_LOCK_GUARD).code, 0);

  std::optional<Reply> full = bob.reply();
  ASSERT_TRUE(full);
  EXPECT_EQ(full->code, 0) << "carol's guard went before bob's full lock: " << full->code;
  ASSERT_EQ(bob.call(ops::tableUnlock, TE_LOCK_FULL).code, 0);
  std::optional<Reply> guard = carol.reply();
  ASSERT_TRUE(guard);
  EXPECT_EQ(guard->code, 0);
}

TEST_F(MultiFairLock, GuardsWaitingInLineGoTogether) {
  Peer alice("alice", table()), bob("bob", table()), carol("carol", table());
  for (Peer *peer : {&alice, &bob, &carol}) ASSERT_EQ(peer->call(ops::openTable).code, 0);
  const pid_t bobProcess = pid_t(bob.call(processId).value);
  ASSERT_EQ(alice.call(ops::tableLock, TE_LOCK_WRITE).code, 0);
  bob.post(ops::tableLock, TE_LOCK_GUARD);  // waits in line for alice's write lock
  off_t first = 0;
  ASSERT_TRUE(awaitWaiting(1, te::lineStart(TE_LOCK_GUARD), te::kLineSpan, &first))
      << "bob's guard never waited";
  // Bob stops in line: carol's guard, behind his, does not wait for him.
  ASSERT_EQ(::kill(bobProcess, SIGSTOP), 0);
  std::shared_ptr<void> resume(nullptr, [bobProcess](void *) { ::kill(bobProcess, SIGCONT); });
  carol.post(ops::tableLock, TE_LOCK_GUARD);
  ASSERT_TRUE(awaitWaiting(2, first + 1, te::kLineSpan)) << "carol's guard never waited";
  ASSERT_EQ(alice.call(ops::tableUnlock, TE_LOCK_WRITE).code, 0);

  std::optional<Reply> carolGuard = carol.reply();
  ASSERT_TRUE(carolGuard);
  EXPECT_EQ(carolGuard->code, 0) << "carol's guard waited for bob's";
  resume.reset();
  std::optional<Reply> bobGuard = bob.reply();
  ASSERT_TRUE(bobGuard);
  EXPECT_EQ(bobGuard->code, 0);
  for (Peer *peer : {&bob, &carol}) EXPECT_EQ(peer->call(ops::tableUnlock, TE_LOCK_GUARD).code, 0);
}

TEST_F(MultiFairLock, AGuardRightAfterARefusedRecordLockIsGrantedWhileTheHolderKeepsIt) {
  Peer alice("alice", table()), bob("bob", table());
  for (Peer *peer : {&alice, &bob}) {
    ASSERT_EQ(peer->call(ops::openTable).code, 0);
    ASSERT_EQ(peer->call(ops::gotoNumber, 1).code, 0);
  }
  ASSERT_EQ(alice.call(ops::lockRecord).code, 0);
  Reply guarded = bob.call(guardAfterRefusedLock);
  EXPECT_EQ(guarded.code, 0) << guarded.text;
  // Nothing of bob's stays in the way of alice's write of the record.
  ASSERT_EQ(alice.call(ops::bumpCurrent).code, 0);
  ASSERT_EQ(alice.call(ops::unlockRecord).code, 0);
  EXPECT_EQ(bob.call(ops::lockRecord).code, 0);
}

// On the server too a retry of a refused record lock sleeps until the
// holder lets go (in the server's queue for the record) instead of taking
// the guard and asking again and again while the holder works; then it
// gets the record. (On table files the record's line does the same:
// MultiRecordLine.)
TEST_F(MultiFairLock, OnTheServerARetryOfARefusedRecordLockWaitsForTheRelease) {
  if (!zt::testing::testsOnServer()) GTEST_SKIP() << "MultiRecordLine covers table files";
  // Long waits: the retry must still wait when the release comes.
  ::setenv("TABENGINE_LOCK_WAIT_MS", "20000", 1);
  ::setenv("TABENGINE_RECORD_LINE_WAIT_MS", "20000", 1);
  Peer alice("alice", table()), bob("bob", table());
  ::unsetenv("TABENGINE_LOCK_WAIT_MS");
  ::unsetenv("TABENGINE_RECORD_LINE_WAIT_MS");
  for (Peer *peer : {&alice, &bob}) {
    ASSERT_EQ(peer->call(ops::openTable).code, 0);
    ASSERT_EQ(peer->call(ops::gotoNumber, 1).code, 0);
  }
  ASSERT_EQ(alice.call(ops::lockRecord).code, 0);
  bob.post(ops::retryRefusedLock);
  ASSERT_TRUE(awaitServerWaiters(1)) << "the retry did not wait for the record's release";
  ASSERT_EQ(alice.call(ops::unlockRecord).code, 0);
  std::optional<Reply> retried = bob.reply();
  ASSERT_TRUE(retried);
  EXPECT_EQ(retried->code, 0) << retried->text;
}

// A process holding SQLite's write lock on the table's file (as a session
// inside a write transaction does) and then stopping. Its channel message
// is its process id.
int holdWriteLockStopped(Channel &channel, const std::string &dbFile) {
  sqlite3 *db = nullptr;
  if (sqlite3_open_v2(dbFile.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return 10;
  if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return 11;
  Reply ready{0};
  ready.value = int32_t(::getpid());
  channel.send(ready);
  // In a process group of its own, whose parent (the test) is in another
  // group of the same session, so that the group never becomes orphaned:
  // the kernel would wake a stopped member of an orphaned group with
  // SIGHUP and SIGCONT when another process of the test's group ends.
  ::setpgid(0, 0);
  ::raise(SIGSTOP);
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return 0;
}

// True once process `pid` is stopped (its state in /proc is T), looked at
// for up to `patience`.
bool becomesStopped(pid_t pid, Milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    // The name may hold spaces: the state follows its closing parenthesis.
    std::string line;
    std::getline(stat, line);
    size_t close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'T')
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds{1});
  }
  return false;
}

TEST_F(MultiFairLock, AStoppedWriterDelaysNoReleaseBeyondTheLockWait) {
  // Releases need no SQLite transaction: a stopped writer holding SQLite's
  // write lock delays none of them, and a release gives way to it for the
  // lock wait (1 s by default) at most.
  constexpr Milliseconds kLockWait{1000}, kSlack{5000};
  SKIP_ON_SERVER("a writer stopped inside SQLite's write lock on NAME.db");
  Peer alice("alice", table());
  ASSERT_EQ(alice.call(ops::openTable).code, 0);
  ASSERT_EQ(alice.call(ops::gotoNumber, 1).code, 0);
  ASSERT_EQ(alice.call(ops::lockRecord).code, 0);
  ASSERT_EQ(alice.call(ops::tableLock, TE_LOCK_GUARD).code, 0);
  Peer bob("bob", table());
  ASSERT_EQ(bob.call(ops::openTable).code, 0);
  ASSERT_EQ(bob.call(ops::gotoNumber, 1).code, 0);

  std::string dbFile = table() + ".db";
  ChildProcess writer([&](Channel &channel) { return holdWriteLockStopped(channel, dbFile); });
  Reply ready;
  ASSERT_EQ(writer.channel().receive(ready, kReplyTimeout), Received::kMessage);
  pid_t stopped = pid_t(ready.value);
  // However the test ends, the writer goes on and ends.
  std::shared_ptr<void> resume(nullptr, [stopped](void *) { ::kill(stopped, SIGCONT); });
  // The releases answer at once: the writer must have stopped before they
  // run, or the SIGCONT that ends the test could come before its SIGSTOP.
  ASSERT_TRUE(becomesStopped(stopped, kReplyTimeout));

  for (PeerOp release : {ops::unlockRecord, +[](PeerState &s, int32_t) {
                           return ops::tableUnlock(s, TE_LOCK_GUARD);
                         }}) {
    alice.post(release);
    std::optional<Reply> answer = alice.reply(kLockWait + kSlack);
    ASSERT_TRUE(answer) << "a release waited for the stopped writer";
    EXPECT_EQ(answer->code, 0) << "a release needed SQLite's write lock";
  }
  EXPECT_EQ(bob.call(ops::lockRecord).code, 0) << "the released record lock still counts";
  resume.reset();
  EXPECT_EQ(writer.finish(), 0);
  EXPECT_EQ(alice.call(ops::closeTable).code, 0);
}

}  // namespace
}  // namespace engine_test
