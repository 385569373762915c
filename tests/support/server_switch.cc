// server_switch.cc: the test program's slot database on the test server,
// taken before the first test and emptied before each.
#include "server_switch.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "server_slots.h"
#include "test_server.h"

namespace zt::testing {
namespace {

// Set (to the slot database's name) for the program holding a slot and
// inherited by whatever it starts, which then uses that slot as it is.
constexpr const char *kSlotVariable = "TABENGINE_TEST_SLOT";

// The connections to the test server's own database, whose session holds
// the program's slot, and to the slot database. Never closed: forked
// children share their sockets and must not end them, and the server ends
// both sessions (freeing the slot) when the program exits.
PGconn *serverConnection = nullptr;
PGconn *slotConnection = nullptr;

// Ends the program as failed, saying why: its tests cannot run where they
// were asked to. (A failure inside gtest's environment would mark them
// skipped, which ctest counts as a skip, not a failure.)
[[noreturn]] void failProgram(const char *what, const ServerError &error) {
  std::fprintf(stderr, "%s: %s\n", what, error.message.c_str());
  std::exit(1);
}

// Every test skips: the program was asked to run on a server it was not
// given.
class NoServer : public ::testing::Environment {
 public:
  void SetUp() override {
    GTEST_SKIP() << "TABENGINE_TEST_ON_SERVER=1 but TABENGINE_TEST_SERVER is not set "
                    "(scripts/test starts a server)";
  }
};

// Takes the slot before the first test and points TABENGINE_SERVER at it.
class SlotDatabase : public ::testing::Environment {
 public:
  void SetUp() override {
    try {
      const std::string conninfo = testServer();
      serverConnection = connectToServer(conninfo);
      const std::string slot = takeSlot(serverConnection);
      const std::string slotInfo = withDatabase(conninfo, slot);
      slotConnection = connectToServer(slotInfo);
      setenv("TABENGINE_SERVER", slotInfo.c_str(), 1);
      setenv(kSlotVariable, slot.c_str(), 1);
    } catch (const ServerError &error) {
      failProgram("the test server gives no slot database", error);
    }
  }
};

// Empties the slot database before each test.
class EmptySlotBeforeEachTest : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo &) override {
    if (!slotConnection) return;
    try {
      emptySlot(slotConnection);
    } catch (const ServerError &error) {
      failProgram("the test server's slot database cannot be emptied", error);
    }
  }
};

}  // namespace

void enterServerSwitch() {
  if (!testsOnServer()) return;
  if (testServer().empty()) {
    ::testing::AddGlobalTestEnvironment(new NoServer);
    return;
  }
  // A program started by a test that holds a slot works on that slot.
  if (std::getenv(kSlotVariable)) return;
  ::testing::AddGlobalTestEnvironment(new SlotDatabase);
  ::testing::UnitTest::GetInstance()->listeners().Append(new EmptySlotBeforeEachTest);
}

}  // namespace zt::testing
