// multi_release_priority_test.cc: releases against a stream of writers.
// With a lock wait of a few milliseconds, processes that lock and release
// records and table locks never see a release fail while other processes
// keep replacing records of the same table: a release waiting for the
// database goes ahead of new writes.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <vector>

#include "engine_test_support.h"

namespace engine_test {
namespace {

constexpr int32_t kLockedRecords = 2;  // records 1 and 2: locked and released
constexpr int kLockers = 2;
constexpr int kWriters = 3;
constexpr int32_t kRounds = 700;

std::string stopSignOf(const PeerState &s) {
  return s.tableName + ".stop";
}

// `rounds` times: takes a lock that keeps full locks out (one that
// stops no writer), locks record 1 or 2 of its own (`own`), releases the
// table lock, then the record lock. Any failure ends the
// run and names its step and round. Value: the rounds done.
Reply lockAndRelease(PeerState &s, int32_t own) {
  Reply done{0};
  for (; done.value < kRounds; ++done.value) {
    const std::string round = " in round " + std::to_string(done.value);
    int16_t code = te_table_lock(s.table, TE_LOCK_PREVENT_FULL);
    if (code != 0) return failed("te_table_lock (prevent full)" + round, code);
    code = te_goto_number(s.table, own);
    uint16_t lock = 0;
    if (code == 0) code = te_record_lock(s.table, &lock);
    if (code != 0) return failed("going to and locking the record" + round, code);
    code = te_table_unlock(s.table, TE_LOCK_PREVENT_FULL);
    if (code != 0) return failed("te_table_unlock (prevent full)" + round, code);
    code = te_record_unlock(s.table, lock);
    if (code != 0) return failed("te_record_unlock" + round, code);
  }
  return done;
}

// Replaces record number `own` (one no other process writes) over and
// over, as fast as it can, until the stop sign appears. Any failure ends the run. Value: the
// replaces made.
Reply replaceUntilStopped(PeerState &s, int32_t own) {
  Reply done{0};
  while (::access(stopSignOf(s).c_str(), F_OK) != 0) {
    int16_t code = te_goto_number(s.table, own);
    if (code != 0) return failed("te_goto_number", code);
    Reply one = ops::bumpCurrent(s, 0);
    if (one.code != 0) return one;
    ++done.value;
  }
  return done;
}

class MultiReleasePriority : public EngineProcessTest {
 protected:
  void SetUp() override {
    ::setenv("TABENGINE_LOCK_WAIT_MS", "5", 1);
    createTable({1, 2, 3, 4, 5});
  }
  void TearDown() override { ::unsetenv("TABENGINE_LOCK_WAIT_MS"); }
};

TEST_F(MultiReleasePriority, NoReleaseFailsWhileWritersHammerTheTable) {
  std::vector<std::unique_ptr<Peer>> writers, lockers;
  for (int i = 0; i < kWriters; ++i)
    writers.push_back(std::make_unique<Peer>("writer" + std::to_string(i), table()));
  for (int i = 0; i < kLockers; ++i)
    lockers.push_back(std::make_unique<Peer>("locker" + std::to_string(i), table()));
  for (auto &peer : writers) ASSERT_EQ(peer->call(ops::openTable).code, 0);
  for (auto &peer : lockers) ASSERT_EQ(peer->call(ops::openTable).code, 0);

  for (int i = 0; i < kWriters; ++i) writers[i]->post(replaceUntilStopped, kLockedRecords + 1 + i);
  for (int i = 0; i < kLockers; ++i) lockers[i]->post(lockAndRelease, 1 + i % kLockedRecords);
  for (auto &locker : lockers) {
    std::optional<Reply> done = locker->reply();
    ASSERT_TRUE(done) << "a locker did not finish";
    EXPECT_EQ(done->code, 0) << done->text;
    EXPECT_EQ(done->value, kRounds);
  }
  { std::ofstream(table() + ".stop") << "stop"; }
  int32_t replaces = 0;
  for (auto &writer : writers) {
    std::optional<Reply> done = writer->reply();
    ASSERT_TRUE(done) << "a writer did not finish";
    EXPECT_EQ(done->code, 0) << done->text;
    replaces += done->value;
  }
  // Every replace stored exactly one update, and every lock was let go:
  // another session locks each record at once.
  Reply sum = writers.front()->call(ops::sumOfCounts);
  ASSERT_EQ(sum.code, 0) << sum.text;
  EXPECT_EQ(sum.value, replaces);
  for (int32_t n = 1; n <= kLockedRecords; ++n) {
    ASSERT_EQ(writers.front()->call(ops::gotoNumber, n).code, 0);
    Reply locked = writers.front()->call(ops::lockRecord);
    EXPECT_EQ(locked.code, 0) << "record " << n << " is still locked";
    if (locked.code == 0) {
      EXPECT_EQ(writers.front()->call(ops::unlockRecord).code, 0);
    }
  }
}

}  // namespace
}  // namespace engine_test
