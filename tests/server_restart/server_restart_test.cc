// server_restart_test.cc: what a server restart does to sessions whose
// tables are open, on a server of the test's own that keeps every commit
// (synchronous_commit on). After a fast restart and after an immediate one
// (as after a crash): the sessions' locks are gone from the server; the
// first call on an open table fails, saying the connection was lost, and
// never succeeds; the next call connects again by itself and works on the
// records as they were committed; a holder is told its locks are gone
// (its locked write is refused, never applied over what another session
// wrote meanwhile); every write reported done is there and whole.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "../engine/engine_test_support.h"
#include "library_fixture.h"
#include "own_cluster.h"
#include "sample_session.h"

namespace server_test {
namespace {

using engine_test::Peer;
using engine_test::PeerState;
using engine_test::Reply;
namespace ops = engine_test::ops;

constexpr const char *kRestartModes[] = {"fast", "immediate"};

class ServerRestartTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (whyNoOwnServer().empty()) {
      server_.emplace();
      if (server_->started())
        server_->admin("ALTER SYSTEM SET synchronous_commit = on;\nSELECT pg_reload_conf();\n");
    }
  }
  static void TearDownTestSuite() { server_.reset(); }
  void SetUp() override {
    if (!server_) GTEST_SKIP() << whyNoOwnServer();
    ASSERT_TRUE(server_->started()) << server_->failure();
  }
  // The advisory locks the server holds, as its superuser sees them.
  static std::string advisoryLocks() {
    return server_->value("tabengine", "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory'");
  }

  static inline std::optional<OwnServer> server_;
  zt::testing::TempDir dir_;
};

// Peers (engine sessions in child processes) whose tables live on the
// test's own server, for as long as it lives.
class PeersOnOwnServer {
 public:
  explicit PeersOnOwnServer(const OwnServer &server) {
    ::setenv("TABENGINE_SERVER", server.connection().c_str(), 1);
  }
  ~PeersOnOwnServer() { ::unsetenv("TABENGINE_SERVER"); }
  PeersOnOwnServer(const PeersOnOwnServer &) = delete;
  PeersOnOwnServer &operator=(const PeersOnOwnServer &) = delete;
};

Reply gotoLocked(PeerState &s, int32_t) {
  return Reply{te_goto_locked(s.table, s.lock)};
}

TEST_F(ServerRestartTest, ARestartEndsTheLocksAndTheNextCallConnectsAgain) {
  for (const std::string mode : kRestartModes) {
    SCOPED_TRACE(mode);
    ServerSession session(server_->connection());
    ASSERT_EQ(session.started(), "");
    zt::testing::OrdersDefinition orders;
    const std::string name = "T_" + mode;
    DbTable table = zt::testing::closedTable(name, 1);
    ASSERT_EQ(outcome(PDXOPEN(&table, &orders.definition, 0)), "");
    zt::testing::Image record(
        zt::recordLayout(orders.definition.fieldTypes, orders.definition.fieldCount));
    record.setNumber(1, 1);
    record.setText(2, "COMMITTED");
    ASSERT_EQ(outcome(PDXWRITE(&table, PDX_NEW_RECORD, record.data())), "");
    ASSERT_EQ(outcome(PDXREAD(&table, PDX_FIRST, record.data(), PDX_READ_LOCK, 0)), "");
    EXPECT_NE(advisoryLocks(), "0") << "the record lock is held on the server";

    server_->restart(mode);
    EXPECT_EQ(advisoryLocks(), "0") << "the restart ended the session's locks";
    // The locked write: first it meets the lost connection, then (connected
    // again) the lock that went with it; it never writes.
    record.setText(2, "AFTER THE RESTART");
    EXPECT_EQ(outcome(PDXWRITE(&table, PDX_LOCKED_RECORD, record.data())),
              "PDX:'" + name + "': Could not login on network");
    EXPECT_EQ(outcome(PDXWRITE(&table, PDX_LOCKED_RECORD, record.data())),
              "PDX:'" + name + "': Invalid lock handle");
    int32_t count = -1;
    EXPECT_EQ(outcome(PDXNORECS(&table, &count)), "");
    EXPECT_EQ(count, 1);
    EXPECT_EQ(outcome(PDXREAD(&table, PDX_FIRST, record.data(), 0, 0)), "");
    EXPECT_EQ(record.text(2), "COMMITTED");

    // Locked again, the record takes the write.
    EXPECT_EQ(outcome(PDXREAD(&table, PDX_FIRST, record.data(), PDX_READ_LOCK, 0)), "");
    record.setText(2, "AFTER THE RESTART");
    EXPECT_EQ(outcome(PDXWRITE(&table, PDX_LOCKED_RECORD, record.data())), "");
    EXPECT_EQ(outcome(PDXCLOSE(&table)), "");

    DbTable again = zt::testing::closedTable(name, 2);
    ASSERT_EQ(outcome(PDXOPEN(&again, &orders.definition, 0)), "");
    EXPECT_EQ(outcome(PDXREAD(&again, PDX_FIRST, record.data(), 0, 0)), "");
    EXPECT_EQ(record.text(2), "AFTER THE RESTART");
    EXPECT_EQ(outcome(PDXCLOSE(&again)), "");
    EXPECT_EQ(session.stop(), "");
  }
}

// alice holds a write lock and record 1's lock when the server restarts;
// bob, after the restart, updates record 1. alice's calls that relied on
// her locks are refused, and record 1 keeps bob's update.
TEST_F(ServerRestartTest, AHolderIsToldItsLocksAreGoneAndNeverWritesOverAnotherSessionsUpdate) {
  for (const std::string mode : kRestartModes) {
    SCOPED_TRACE(mode);
    PeersOnOwnServer onServer(*server_);
    const std::string name = "HELD_" + mode;
    Peer alice("ALICE", name), bob("BOB", name);
    ASSERT_EQ(alice.call(ops::createTable).code, 0);
    ASSERT_EQ(alice.call(ops::openTable).code, 0);
    ASSERT_EQ(alice.call(ops::addRecord, 1).code, 0);
    ASSERT_EQ(alice.call(ops::tableLock, TE_LOCK_WRITE).code, 0);
    ASSERT_EQ(alice.call(ops::gotoKey, 1).code, 0);
    ASSERT_EQ(alice.call(ops::lockRecord).code, 0);

    server_->restart(mode);
    EXPECT_EQ(alice.call(ops::recordCount).code, TE_ERR_NETWORK_LOGIN)
        << "the first call meets the lost connection";
    ASSERT_EQ(bob.call(ops::openTable).code, 0);
    ASSERT_EQ(bob.call(ops::gotoKey, 1).code, 0);
    ASSERT_EQ(bob.call(ops::lockRecord).code, 0) << "alice's record lock is gone";
    Reply bumped = bob.call(ops::bumpCurrent);
    ASSERT_EQ(bumped.code, 0) << bumped.text << " (alice's write lock is gone)";
    ASSERT_EQ(bob.call(ops::unlockRecord).code, 0);

    EXPECT_EQ(alice.call(gotoLocked).code, TE_ERR_INVALID_LOCK_HANDLE);
    EXPECT_EQ(alice.call(ops::unlockRecord).code, TE_ERR_INVALID_LOCK_HANDLE);
    EXPECT_EQ(alice.call(ops::tableUnlock, TE_LOCK_WRITE).code, TE_ERR_INVALID_UNLOCK);
    Reply count = alice.call(ops::recordCount);
    EXPECT_EQ(count.code, 0);
    EXPECT_EQ(count.value, 1);
    ASSERT_EQ(alice.call(ops::gotoKey, 1).code, 0);
    EXPECT_EQ(alice.call(ops::readCount).value, 1) << "bob's update is there";

    // Locked again, alice's update follows bob's.
    ASSERT_EQ(alice.call(ops::lockRecord).code, 0);
    EXPECT_EQ(alice.call(ops::bumpCurrent).value, 2);
    EXPECT_EQ(alice.call(ops::unlockRecord).code, 0);
    EXPECT_EQ(alice.call(ops::closeTable).code, 0);
    EXPECT_EQ(bob.call(ops::closeTable).code, 0);
  }
}

}  // namespace
}  // namespace server_test
