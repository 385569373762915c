// server_restart_test.cc: what a server restart does to a library session
// whose table is open with a record locked, on a server of the test's own
// that keeps every commit (synchronous_commit on). After a fast restart
// and after an immediate one (as after a crash): the session's locks are
// gone from the server; the write to the record locked before, and every
// other call on the open table, fail with "Table is busy" and never
// succeed; the table closes, opens again on a new connection, and holds
// the record as it was committed, and the record can be locked again.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "library_fixture.h"
#include "own_cluster.h"
#include "sample_session.h"

namespace server_test {
namespace {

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

TEST_F(ServerRestartTest, ARestartEndsTheLocksAndTheOpenTableFailsUntilOpenedAgain) {
  for (const std::string mode : {"fast", "immediate"}) {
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
    record.setText(2, "AFTER THE RESTART");
    int32_t count = -1;
    const std::string afterRestart[] = {
        outcome(PDXWRITE(&table, PDX_LOCKED_RECORD, record.data())),
        outcome(PDXNORECS(&table, &count)),
        outcome(PDXREAD(&table, PDX_FIRST, record.data(), 0, 0)),
    };
    for (const std::string &failed : afterRestart)
      EXPECT_NE(failed.find("Table is busy"), std::string::npos) << failed;
    EXPECT_EQ(outcome(PDXCLOSE(&table)), "");

    DbTable again = zt::testing::closedTable(name, 2);
    ASSERT_EQ(outcome(PDXOPEN(&again, &orders.definition, 0)), "");
    EXPECT_EQ(outcome(PDXNORECS(&again, &count)), "");
    EXPECT_EQ(count, 1);
    EXPECT_EQ(outcome(PDXREAD(&again, PDX_FIRST, record.data(), PDX_READ_LOCK, 0)), "");
    EXPECT_EQ(record.text(2), "COMMITTED");
    EXPECT_EQ(outcome(PDXCLOSE(&again)), "");
    EXPECT_EQ(session.stop(), "");
  }
}

}  // namespace
}  // namespace server_test
