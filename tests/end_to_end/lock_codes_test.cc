// lock_codes_test.cc: every lock code PDXLOCK takes (1 to 4) places that
// lock, as another process on the same table finds out when it asks for
// locks of its own; a code outside 1 to 4 with no lock held asks the engine
// for none and is refused.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "../engine/engine_test_support.h"
#include "../tables/table_samples.h"
#include "library_fixture.h"
#include "zamtable.h"

namespace zt::testing {
namespace {

using engine_test::Channel;
using engine_test::ChildProcess;
using engine_test::kReplyTimeout;
using engine_test::Received;

// A request to the other process: open the table (kOpen) or ask for table
// lock `code` and release it when granted; its answer is PDXNOERROR after
// the call, 0 when it succeeded.
constexpr int16_t kOpen = -1;
struct Request {
  int16_t code;
};
struct Answer {
  int16_t result = -1;
};

// The other process: its own session as OTHER on table LOCKS, answering
// requests until the parent closes the channel. Exit status 0 when its
// session ended cleanly.
int serveLockRequests(Channel &channel) {
  OrdersDefinition orders;
  DbTable table = closedTable("LOCKS", 2);
  if (PDXSTART("OTHER", 0, 0, nullptr, 0, 1, 0, 0, 0)) return 2;
  Request request;
  while (channel.receive(request, engine_test::Milliseconds{-1}) == Received::kMessage) {
    const char *failure = request.code == kOpen ? PDXOPEN(&table, &orders.definition, 0)
                                                : PDXLOCK(&table, request.code);
    Answer answer{static_cast<int16_t>(failure ? PDXNOERROR() : 0)};
    if (!failure && request.code != kOpen && PDXUNLOCK(&table)) answer.result = -2;
    if (!channel.send(answer)) return 3;
  }
  if (table.databasePointer && PDXCLOSE(&table)) return 4;
  return PDXSTOP() ? 5 : 0;
}

// A lock this process holds and what the other process gets when it asks
// for a full (1) and for a write (2) table lock meanwhile: 0 granted, 119
// refused.
struct HeldLock {
  const char *name;
  int16_t code;
  int16_t fullAnswer;
  int16_t writeAnswer;
};

const HeldLock kHeldLocks[] = {
    {"full", 1, 119, 119},
    {"write", 2, 119, 119},
    {"guard", 3, 119, 119},
    {"prevent_full", 4, 119, 0},
};

// The other process is forked before this one starts its session.
class LockCodes : public LibraryTest {
 protected:
  // Refused locks come back quickly, in both processes.
  static void SetUpTestSuite() { setenv("TABENGINE_LOCK_WAIT_MS", "40", 1); }
  static void TearDownTestSuite() { unsetenv("TABENGINE_LOCK_WAIT_MS"); }
  void SetUp() override {
    ASSERT_EQ(PDXSTART("HOLDER", 0, 0, nullptr, 0, 1, 0, 0, 0), nullptr);
    ASSERT_EQ(PDXOPEN(&table_, &orders_.definition, 0), nullptr);
    ASSERT_EQ(ask(kOpen), 0);
  }
  void TearDown() override {
    if (table_.databasePointer) {
      EXPECT_EQ(PDXCLOSE(&table_), nullptr);
    }
    EXPECT_EQ(PDXSTOP(), nullptr);
    EXPECT_EQ(other_.finish(), 0) << "the other process did not end cleanly";
  }
  // The other process's answer to `code`; -1 when it gave none.
  int16_t ask(int16_t code) {
    Answer answer;
    if (!other_.channel().send(Request{code}) ||
        other_.channel().receive(answer, kReplyTimeout) != Received::kMessage) {
      ADD_FAILURE() << "the other process did not answer";
      return -1;
    }
    return answer.result;
  }

  ChildProcess other_{serveLockRequests};
  OrdersDefinition orders_;
  DbTable table_ = closedTable("LOCKS", 1);
};

class LockCodesHeld : public LockCodes, public ::testing::WithParamInterface<HeldLock> {};

TEST_P(LockCodesHeld, PlacesTheLockItNames) {
  const HeldLock &held = GetParam();
  ASSERT_EQ(PDXLOCK(&table_, held.code), nullptr);
  EXPECT_EQ(ask(1), held.fullAnswer) << "full lock asked for elsewhere";
  EXPECT_EQ(ask(2), held.writeAnswer) << "write lock asked for elsewhere";

  ASSERT_EQ(PDXUNLOCK(&table_), nullptr);
  EXPECT_EQ(ask(1), 0) << "refused once released";
}

INSTANTIATE_TEST_SUITE_P(Codes, LockCodesHeld, ::testing::ValuesIn(kHeldLocks),
                         [](const auto &info) { return std::string(info.param.name); });

// Codes just outside 1 to 4, with no lock held: the code asked for is 0,
// which the engine refuses; nothing is placed.
class LockCodesOutside : public LockCodes, public ::testing::WithParamInterface<int16_t> {};

TEST_P(LockCodesOutside, AsksForNoLockWhenNoneIsHeld) {
  EXPECT_NE(PDXLOCK(&table_, GetParam()), nullptr);
  EXPECT_EQ(ask(1), 0) << "a lock was placed";
  EXPECT_EQ(PDXUNLOCK(&table_), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Codes, LockCodesOutside, ::testing::Values(0, 5),
                         [](const auto &info) { return "code_" + std::to_string(info.param); });

}  // namespace
}  // namespace zt::testing
