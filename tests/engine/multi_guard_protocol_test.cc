// multi_guard_protocol_test.cc: two processes updating the same records
// under the guard-lock protocol for a few seconds: no deadlock, no guard
// refused, no update lost.
#include <unistd.h>

#include <chrono>
#include <random>

#include "engine_test_support.h"

namespace engine_test {
namespace {

constexpr int32_t kRecords = 3;
constexpr Milliseconds kRunTime{3000};

// Updates random records with ops::guardedBump for `milliseconds`, trying
// again whenever the other process has the record locked. Value: the
// updates made; any failure but that one ends the run and is the reply.
Reply updateForAWhile(PeerState &s, int32_t milliseconds) {
  std::mt19937 random{uint32_t(::getpid())};
  std::uniform_int_distribution<int32_t> record(1, kRecords);
  int32_t updates = 0;
  for (auto end = std::chrono::steady_clock::now() + Milliseconds{milliseconds};
       std::chrono::steady_clock::now() < end;) {
    Reply one = ops::guardedBump(s, record(random));
    if (one.code == 9) continue;
    if (one.code != 0) {
      one.value = updates;
      return one;
    }
    ++updates;
  }
  Reply done{0};
  done.value = updates;
  return done;
}

class MultiGuardProtocol : public EngineProcessTest {
 protected:
  void SetUp() override { createTable({1, 2, 3}); }
};

TEST_F(MultiGuardProtocol, TwoProcessesOnTheSameRecordsLoseNoUpdate) {
  Peer alice("alice", table()), bob("bob", table());
  ASSERT_EQ(alice.call(ops::openTable).code, 0);
  ASSERT_EQ(bob.call(ops::openTable).code, 0);

  alice.post(updateForAWhile, int32_t(kRunTime.count()));
  bob.post(updateForAWhile, int32_t(kRunTime.count()));
  std::optional<Reply> byAlice = alice.reply(), byBob = bob.reply();
  ASSERT_TRUE(byAlice && byBob) << "deadlocked";
  EXPECT_EQ(byAlice->code, 0) << "alice: " << byAlice->text;
  EXPECT_EQ(byBob->code, 0) << "bob: " << byBob->text;
  EXPECT_GT(byAlice->value, 0);
  EXPECT_GT(byBob->value, 0);

  Reply sum = alice.call(ops::sumOfCounts);
  ASSERT_EQ(sum.code, 0) << sum.text;
  EXPECT_EQ(sum.value, byAlice->value + byBob->value);
  EXPECT_EQ(alice.call(ops::checkEveryRecord).code, 0);
}

}  // namespace
}  // namespace engine_test
