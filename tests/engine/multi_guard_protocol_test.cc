// multi_guard_protocol_test.cc: two processes updating the same records
// under the guard-lock protocol for a few seconds: no deadlock, no guard
// refused, no update lost.
#include "engine_test_support.h"

namespace engine_test {
namespace {

constexpr int32_t kRecords = 3;
constexpr Milliseconds kRunTime{3000};

class MultiGuardProtocol : public EngineProcessTest {
 protected:
  void SetUp() override { createTable({1, 2, 3}); }
};

TEST_F(MultiGuardProtocol, TwoProcessesOnTheSameRecordsLoseNoUpdate) {
  Peer alice("alice", table()), bob("bob", table());
  ASSERT_EQ(alice.call(ops::openTable).code, 0);
  ASSERT_EQ(bob.call(ops::openTable).code, 0);

  alice.post(ops::guardedBumpsForAWhile<kRecords>, int32_t(kRunTime.count()));
  bob.post(ops::guardedBumpsForAWhile<kRecords>, int32_t(kRunTime.count()));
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
