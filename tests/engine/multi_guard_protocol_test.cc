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

  expectGuardedUpdatersLoseNoUpdate<kRecords>(alice, bob, kRunTime);
}

}  // namespace
}  // namespace engine_test
