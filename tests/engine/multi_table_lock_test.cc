// multi_table_lock_test.cc: table lock types of one process against the
// locks and writes of another, and how table locks are counted.
#include <chrono>
#include <ostream>
#include <thread>

#include "engine_test_support.h"

namespace engine_test {
namespace {

// A lock a process can hold: a table lock of type 1 to 4, or (0) a lock
// on the current record.
constexpr int32_t kRecordLock = 0;

Reply takeLock(PeerState &s, int32_t type) {
  return type == kRecordLock ? ops::lockRecord(s, 0) : ops::tableLock(s, type);
}

Reply releaseLock(PeerState &s, int32_t type) {
  return type == kRecordLock ? ops::unlockRecord(s, 0) : ops::tableUnlock(s, type);
}

struct LockCase {
  int32_t held;       // the first process's lock
  int32_t requested;  // what the second process asks for
  bool granted;
};

std::string lockName(int32_t type) {
  return type == kRecordLock ? "Record" : "Type" + std::to_string(type);
}

void PrintTo(const LockCase &c, std::ostream *out) {
  *out << lockName(c.held) << " held, " << lockName(c.requested)
       << " asked: " << (c.granted ? "granted" : "refused");
}

class MultiTableLock : public EngineProcessTest, public ::testing::WithParamInterface<LockCase> {
 protected:
  void SetUp() override { createTable({10, 20, 30}); }
};

TEST_P(MultiTableLock, IsGrantedOrRefusedWith119AfterTheLockWait) {
  const LockCase &c = GetParam();
  Peer alice("alice", table()), bob("bob", table());
  for (Peer *peer : {&alice, &bob}) {
    ASSERT_EQ(peer->call(ops::openTable).code, 0);
    ASSERT_EQ(peer->call(ops::gotoNumber, 1).code, 0);
  }
  ASSERT_EQ(alice.call(takeLock, c.held).code, 0);

  Reply requested = bob.call(takeLock, c.requested);
  if (c.granted) {
    EXPECT_EQ(requested.code, 0);
    EXPECT_EQ(bob.call(releaseLock, c.requested).code, 0);
    EXPECT_EQ(alice.call(releaseLock, c.held).code, 0);
    return;
  }
  EXPECT_EQ(requested.code, 119);
  EXPECT_STREQ(bob.call(ops::lockHolder).text, "alice");
  // Refused only because of alice's lock: once it is gone, bob gets his.
  ASSERT_EQ(alice.call(releaseLock, c.held).code, 0);
  EXPECT_EQ(bob.call(takeLock, c.requested).code, 0);
}

// Type 1 stands against every other lock; type 2 against 1, 2, 3 and
// record locks; type 3 against 1 and 2; type 4 against 1 alone. A record
// lock waits under 1 and 2.
const LockCase kLockCases[] = {
    {1, 1, false},
    {1, 2, false},
    {1, 3, false},
    {1, 4, false},
    {1, kRecordLock, false},
    {2, 1, false},
    {2, 2, false},
    {2, 3, false},
    {2, 4, true},
    {2, kRecordLock, false},
    {3, 1, false},
    {3, 2, false},
    {3, 3, true},
    {3, 4, true},
    {3, kRecordLock, true},
    {4, 1, false},
    {4, 2, true},
    {4, 3, true},
    {4, 4, true},
    {4, kRecordLock, true},
    {kRecordLock, 1, false},
    {kRecordLock, 2, false},
    {kRecordLock, 3, true},
    {kRecordLock, 4, true},
};

INSTANTIATE_TEST_SUITE_P(HeldAgainstRequested, MultiTableLock, ::testing::ValuesIn(kLockCases),
                         [](const ::testing::TestParamInfo<LockCase> &info) {
                           return "Held" + lockName(info.param.held) + "Wants" +
                                  lockName(info.param.requested);
                         });

// A full lock whose holder has a write batch open (so a write of its own
// stays under way until the batch ends) is met as the lock it is: every
// request of another process that a full lock stops is refused with 119
// after the lock wait, naming the holder, and not waited for as a write
// under way (118 after the busy wait, with nobody named).
constexpr int32_t kAdd = -1;

Reply takeLockOrAdd(PeerState &s, int32_t what) {
  return what == kAdd ? ops::addRecord(s, 99) : takeLock(s, what);
}

Reply beginBatch(PeerState &s, int32_t) {
  return Reply{te_batch_begin(s.table)};
}

Reply commitBatch(PeerState &s, int32_t) {
  return Reply{te_batch_end(s.table, 1)};
}

class MultiTableLockBatch : public EngineProcessTest {
 protected:
  void SetUp() override { createTable({10, 20, 30}); }
};

TEST_F(MultiTableLockBatch, AFullLockWithAWriteBatchOpenRefusesOthersWith119) {
  Peer alice("alice", table()), bob("bob", table());
  for (Peer *peer : {&alice, &bob}) {
    ASSERT_EQ(peer->call(ops::openTable).code, 0);
    ASSERT_EQ(peer->call(ops::gotoNumber, 1).code, 0);
  }
  ASSERT_EQ(alice.call(ops::tableLock, TE_LOCK_FULL).code, 0);
  ASSERT_EQ(alice.call(beginBatch).code, 0);
  Reply written = alice.call(ops::bumpCurrent);
  ASSERT_EQ(written.code, 0) << written.text;

  for (int32_t what : {1, 2, 3, 4, kRecordLock, kAdd}) {
    SCOPED_TRACE(what == kAdd ? "Add" : lockName(what));
    Reply refused = bob.call(takeLockOrAdd, what);
    EXPECT_EQ(refused.code, 119) << refused.text;
    EXPECT_STREQ(bob.call(ops::lockHolder).text, "alice");
  }

  ASSERT_EQ(alice.call(commitBatch).code, 0);
  ASSERT_EQ(alice.call(ops::tableUnlock, TE_LOCK_FULL).code, 0);
  EXPECT_EQ(bob.call(ops::countOfRecord, 1).value, 1);
  Reply added = bob.call(takeLockOrAdd, kAdd);
  EXPECT_EQ(added.code, 0) << added.text;
}

// Another process's full lock keeps every read that goes to the table out
// (the holder's add leaves nothing remembered to answer from): each is
// refused with 119 after the lock wait, naming the holder; once the lock
// is released, the same reads see the holder's add.
struct ReadCase {
  const char *name;
  Reply (*read)(PeerState &, int32_t);
  int32_t argument;
  int32_t valueAfter;  // reply.value once the lock is released
};

Reply keyOfNumber(PeerState &s, int32_t n) {
  int16_t code = te_goto_number(s.table, n);
  if (code != 0) return failed("te_goto_number", code);
  return ops::readKey(s, 0);
}

Reply numberOfKey(PeerState &s, int32_t key) {
  Reply found = ops::gotoKey(s, key);
  if (found.code != 0) return found;
  return ops::recordNumber(s, 0);
}

const ReadCase kReadCases[] = {
    {"GotoNumber", keyOfNumber, 2, 15},
    {"SearchKey", numberOfKey, 20, 3},
    {"RecordCount", ops::recordCount, 0, 4},
};

TEST_F(MultiTableLockBatch, AnotherProcesssFullLockKeepsReadsOutUntilItIsReleased) {
  Peer alice("alice", table()), bob("bob", table());
  for (Peer *peer : {&alice, &bob}) {
    ASSERT_EQ(peer->call(ops::openTable).code, 0);
    ASSERT_EQ(peer->call(ops::gotoNumber, 1).code, 0);
  }
  ASSERT_EQ(alice.call(ops::tableLock, TE_LOCK_FULL).code, 0);
  ASSERT_EQ(alice.call(ops::addRecord, 15).code, 0);
  for (const ReadCase &c : kReadCases) {
    SCOPED_TRACE(c.name);
    Reply refused = bob.call(c.read, c.argument);
    EXPECT_EQ(refused.code, 119) << refused.text;
    EXPECT_STREQ(bob.call(ops::lockHolder).text, "alice");
  }

  ASSERT_EQ(alice.call(ops::tableUnlock, TE_LOCK_FULL).code, 0);
  for (const ReadCase &c : kReadCases) {
    SCOPED_TRACE(c.name);
    Reply read = bob.call(c.read, c.argument);
    EXPECT_EQ(read.code, 0) << read.text;
    EXPECT_EQ(read.value, c.valueAfter);
  }
}

class MultiTableLockCount : public EngineProcessTest {
 protected:
  void SetUp() override {
    createTable({10, 20, 30});
    ASSERT_EQ(alice_.call(ops::openTable).code, 0);
    ASSERT_EQ(bob_.call(ops::openTable).code, 0);
    ASSERT_EQ(bob_.call(ops::gotoNumber, 1).code, 0);
  }
  Peer alice_{"alice", table()};
  Peer bob_{"bob", table()};
};

TEST_F(MultiTableLockCount, ReleasingALockNotHeldGives109) {
  EXPECT_EQ(alice_.call(ops::tableUnlock, TE_LOCK_GUARD).code, 109);
  ASSERT_EQ(alice_.call(ops::tableLock, TE_LOCK_WRITE).code, 0);
  EXPECT_EQ(alice_.call(ops::tableUnlock, TE_LOCK_FULL).code, 109);
  EXPECT_EQ(bob_.call(ops::tableUnlock, TE_LOCK_WRITE).code, 109);
  EXPECT_EQ(alice_.call(ops::tableUnlock, TE_LOCK_WRITE).code, 0);
  EXPECT_EQ(alice_.call(ops::tableUnlock, TE_LOCK_WRITE).code, 109);
}

TEST_F(MultiTableLockCount, GuardTakenTwiceLastsUntilItsSecondRelease) {
  ASSERT_EQ(alice_.call(ops::tableLock, TE_LOCK_GUARD).code, 0);
  ASSERT_EQ(alice_.call(ops::tableLock, TE_LOCK_GUARD).code, 0);
  ASSERT_EQ(alice_.call(ops::tableUnlock, TE_LOCK_GUARD).code, 0);
  // Bob's release is not alice's: it is refused and her guard stays.
  EXPECT_EQ(bob_.call(ops::tableUnlock, TE_LOCK_GUARD).code, 109);

  Reply blocked = bob_.call(ops::bumpCurrent);
  EXPECT_EQ(blocked.code, 119) << blocked.text;
  EXPECT_STREQ(bob_.call(ops::lockHolder).text, "alice");

  ASSERT_EQ(alice_.call(ops::tableUnlock, TE_LOCK_GUARD).code, 0);
  Reply written = bob_.call(ops::bumpCurrent);
  EXPECT_EQ(written.code, 0) << written.text;
  EXPECT_EQ(alice_.call(ops::tableUnlock, TE_LOCK_GUARD).code, 109);
}

TEST_F(MultiTableLockCount, GuardHeldForAMomentMakesAnotherProcessesWriteWait) {
  ASSERT_EQ(alice_.call(ops::tableLock, TE_LOCK_GUARD).code, 0);
  auto taken = std::chrono::steady_clock::now();

  bob_.post(ops::bumpCurrent);
  std::optional<Reply> early = bob_.reply(Milliseconds{150});
  EXPECT_FALSE(early) << "the write did not wait for the guard";
  std::this_thread::sleep_until(taken + Milliseconds{200});
  ASSERT_EQ(alice_.call(ops::tableUnlock, TE_LOCK_GUARD).code, 0);

  std::optional<Reply> written = early ? early : bob_.reply();
  ASSERT_TRUE(written);
  EXPECT_EQ(written->code, 0) << written->text;
  ASSERT_EQ(alice_.call(ops::gotoNumber, 1).code, 0);
  EXPECT_EQ(alice_.call(ops::readCount).value, 1);
}

}  // namespace
}  // namespace engine_test
