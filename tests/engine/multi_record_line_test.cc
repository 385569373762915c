// multi_record_line_test.cc: the line of the waiters for one record. A
// process whose record lock was refused and that retries at once (the
// guard lock of a read, then the record lock) waits in the record's line
// until the holder lets go; the release goes to the waiters one by one,
// in the order they were refused, and a waiter or holder that dies blocks
// nobody in the line.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "engine_test_support.h"
#include "lock_signal.h"
#include "test_server.h"

namespace engine_test {
namespace {

// Long enough that a waiter held up by a dead one, or by a release that
// woke nobody, would still be waiting when the checks below have given up
// on it; short enough to end within the reply timeout.
constexpr Milliseconds kLongLockWait{20000};
constexpr Milliseconds kWellWithinTheLockWait{10000};

using ops::retryRefusedLock;

// Asks for the lock of the current record, which another process holds,
// and at once goes on to lock the next record instead, as a program that
// skips the records others hold does: the guard lock, the move, the
// record lock, the guard's release. Code: the next record's lock.
Reply skipRefusedRecord(PeerState &s, int32_t) {
  if (Reply guarded = ops::refusedThenGuard(s); guarded.code != 0) return guarded;
  Reply moved = ops::gotoNumber(s, 2);
  Reply locked = moved.code == 0 ? ops::lockRecord(s, 0) : moved;
  int16_t code = te_table_unlock(s.table, TE_LOCK_GUARD);
  if (code != 0) return failed("te_table_unlock (guard) after the refusal", code);
  return locked;
}

class MultiRecordLine : public EngineProcessTest {
 protected:
  void SetUp() override {
    SKIP_ON_SERVER("the server's record locks have no line of their own");
    ::setenv("TABENGINE_LOCK_WAIT_MS", std::to_string(kLongLockWait.count()).c_str(), 1);
    ::setenv("TABENGINE_RECORD_LINE_WAIT_MS", std::to_string(kLongLockWait.count()).c_str(), 1);
    createTable({1, 2, 3});
  }
  // The record line wait back at its default (the lock wait stays long).
  static void defaultRecordLineWait() { ::unsetenv("TABENGINE_RECORD_LINE_WAIT_MS"); }
  void TearDown() override {
    ::unsetenv("TABENGINE_LOCK_WAIT_MS");
    ::unsetenv("TABENGINE_RECORD_LINE_WAIT_MS");
  }

  // A peer with the table open on record 1.
  std::unique_ptr<Peer> onRecordOne(const std::string &client) {
    auto peer = std::make_unique<Peer>(client, table());
    EXPECT_EQ(peer->call(ops::openTable).code, 0);
    EXPECT_EQ(peer->call(ops::gotoNumber, 1).code, 0);
    return peer;
  }

  // Posts the retry of a refused lock to `peer` and returns once it waits
  // in the line, as the `place`-th waiter there.
  void retryAndWaitInLine(Peer &peer, int place) {
    peer.post(retryRefusedLock);
    EXPECT_TRUE(awaitPlacesInLine(place)) << "the retry did not wait in the record's line";
  }

  // True once `count` places stand in the record lines of the table,
  // within the reply timeout.
  bool awaitPlacesInLine(int count) {
    int fd = ::open((table() + ".lck").c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    bool seen = false;
    {
      te::LockSignal signal = te::LockSignal::map(fd);
      for (auto end = std::chrono::steady_clock::now() + kReplyTimeout;
           !seen && std::chrono::steady_clock::now() < end;) {
        seen = signal.placesInRecordLines() == count;
        if (!seen) std::this_thread::sleep_for(Milliseconds{1});
      }
    }
    ::close(fd);
    return seen;
  }
};

TEST_F(MultiRecordLine, TheReleaseGoesToTheWaitersInTheOrderTheyWereRefused) {
  auto alice = onRecordOne("alice"), bob = onRecordOne("bob"), carol = onRecordOne("carol");
  ASSERT_EQ(alice->call(ops::lockRecord).code, 0);
  retryAndWaitInLine(*bob, 1);
  retryAndWaitInLine(*carol, 2);
  ASSERT_EQ(alice->call(ops::unlockRecord).code, 0);
  std::optional<Reply> bobs = bob->reply(kWellWithinTheLockWait);
  ASSERT_TRUE(bobs) << "bob, first in line, was not handed the record";
  EXPECT_EQ(bobs->code, 0) << bobs->text;
  // carol waits on, now first in line, until bob lets go in turn.
  EXPECT_TRUE(awaitPlacesInLine(1));
  ASSERT_EQ(bob->call(ops::unlockRecord).code, 0);
  std::optional<Reply> carols = carol->reply(kWellWithinTheLockWait);
  ASSERT_TRUE(carols) << "carol was not handed the record after bob";
  EXPECT_EQ(carols->code, 0) << carols->text;
}

// Who dies while the line waits: the holder, or the first waiter.
struct DeathInLine {
  const char *name;
  bool holderDies;
};

TEST_F(MultiRecordLine, ADeadHolderOrWaiterBlocksNobodyInTheLine) {
  for (const DeathInLine &death : {DeathInLine{"holder", true}, DeathInLine{"waiter", false}}) {
    SCOPED_TRACE(std::string("the ") + death.name + " dies");
    auto alice = onRecordOne("alice"), bob = onRecordOne("bob"), carol = onRecordOne("carol");
    ASSERT_EQ(alice->call(ops::lockRecord).code, 0);
    retryAndWaitInLine(*bob, 1);
    retryAndWaitInLine(*carol, 2);
    Peer &next = death.holderDies ? *bob : *carol;
    if (death.holderDies) {
      alice->kill();
    } else {
      bob->kill();
      ASSERT_EQ(alice->call(ops::unlockRecord).code, 0);
    }
    std::optional<Reply> granted = next.reply(kWellWithinTheLockWait);
    ASSERT_TRUE(granted) << "the next waiter was kept waiting";
    EXPECT_EQ(granted->code, 0) << granted->text;
    ASSERT_EQ(next.call(ops::unlockRecord).code, 0);
    if (death.holderDies) {
      std::optional<Reply> last = carol->reply(kWellWithinTheLockWait);
      ASSERT_TRUE(last) << "the last waiter was kept waiting";
      EXPECT_EQ(last->code, 0) << last->text;
      ASSERT_EQ(carol->call(ops::unlockRecord).code, 0);
    }
  }
}

// A request after a refusal may be for another record: with the record
// line wait at its default, it goes ahead soon while the refused record
// stays held, instead of waiting the whole (long) lock wait for it.
TEST_F(MultiRecordLine, ARequestForAnotherRecordWaitsNoLongerThanTheLineWait) {
  defaultRecordLineWait();
  auto alice = onRecordOne("alice"), bob = onRecordOne("bob");
  ASSERT_EQ(alice->call(ops::lockRecord).code, 0);
  bob->post(skipRefusedRecord);
  std::optional<Reply> skipped = bob->reply(kWellWithinTheLockWait);
  ASSERT_TRUE(skipped) << "the lock of the next record waited for the refused one";
  EXPECT_EQ(skipped->code, 0) << skipped->text;
}

}  // namespace
}  // namespace engine_test
