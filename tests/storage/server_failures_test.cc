// server_failures_test.cc: how the server side of the table database
// fails: a connection whose session the server ends (pg_terminate_backend
// from a second connection) gives the lost-connection result (98) on every
// later call, in or out of a transaction (a commit too, once the loss is
// known), and never a success, and what it had not committed is gone; lock and statement timeouts
// are busy (118); a commit after a failed statement throws and keeps nothing; a connection string
// that cannot be read, or a server that cannot be reached, gives a clear error that holds neither
// the string nor its password.
#include <gtest/gtest.h>

#include <string>

#include "backends.h"
#include "refused_connection.h"
#include "result_codes.h"

namespace storage_test {
namespace {

using te::Query;
using te::SqlError;
using te::TableDatabase;
using te::Transaction;
using te::TxKind;

class ServerFailuresTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_TEST_SERVER();
    db_ = backend_.open();
    other_ = backend_.open();
    db_->execute(("CREATE TABLE " + backend_.table() + " (id bigint PRIMARY KEY)").c_str());
  }
  void TearDown() override {
    if (other_) backend_.drop(*other_);
  }
  void insert(TableDatabase &db, int64_t id) {
    Query(db, "INSERT INTO " + backend_.table() + " (id) VALUES (?)").bindInteger(1, id).run();
  }
  int64_t count(TableDatabase &db) {
    Query query(db, "SELECT count(*) FROM " + backend_.table());
    EXPECT_TRUE(query.next());
    return query.integer(0);
  }
  // Ends db_'s session from other_, and waits until it has ended.
  void terminateSession() {
    Query pid(*db_, "SELECT pg_backend_pid()");
    ASSERT_TRUE(pid.next());
    Query terminate(*other_, "SELECT pg_terminate_backend(?, 60000)");
    terminate.bindInteger(1, pid.integer(0));
    ASSERT_TRUE(terminate.next());
    ASSERT_EQ(terminate.text(0), "1");
  }
  // Runs `call` and expects the lost-connection failure.
  template <class Call>
  void expectLost(const char *what, Call call) {
    SCOPED_TRACE(what);
    try {
      call();
      ADD_FAILURE() << "succeeded on a lost connection";
    } catch (const SqlError &error) {
      EXPECT_TRUE(error.lost()) << error.what();
      EXPECT_EQ(error.result(), te::kNetworkLogin) << error.what();
      EXPECT_FALSE(error.busy());
      EXPECT_TRUE(db_->connectionLost());
    }
  }

  ServerBackend backend_;
  std::unique_ptr<TableDatabase> db_;
  std::unique_ptr<TableDatabase> other_;
};

TEST_F(ServerFailuresTest, ALostConnectionFailsEveryCallAndKeepsNothingUncommitted) {
  insert(*db_, 1);
  auto transaction = std::make_unique<Transaction>(*db_, TxKind::Write);
  insert(*db_, 2);
  EXPECT_FALSE(db_->connectionLost());
  terminateSession();
  expectLost("a prepared statement", [&] { insert(*db_, 3); });
  expectLost("the commit", [&] { transaction->commit(); });
  EXPECT_FALSE(db_->transactionOpen());
  transaction.reset();  // rolls back without throwing
  expectLost("a new statement", [&] { Query(*db_, "SELECT 1").run(); });
  expectLost("a new transaction", [&] { Transaction(*db_, TxKind::Read); });
  expectLost("plain SQL", [&] { db_->execute("SELECT 1"); });
  EXPECT_EQ(count(*other_), 1);
}

TEST_F(ServerFailuresTest, LockAndStatementTimeoutsAreBusy) {
  insert(*db_, 1);
  Transaction holding(*db_, TxKind::Write);
  Query(*db_, "SELECT id FROM " + backend_.table() + " WHERE id = 1 FOR UPDATE").run();
  struct Case {
    const char *what;
    const char *setting;
    std::string sql;
  };
  const Case cases[] = {
      {"a row lock held past lock_timeout", "SET lock_timeout = 50",
       "UPDATE " + backend_.table() + " SET id = 5 WHERE id = 1"},
      {"a statement past statement_timeout", "SET statement_timeout = 50", "SELECT pg_sleep(30)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    other_->execute(c.setting);
    try {
      Query(*other_, c.sql).run();
      ADD_FAILURE() << "no timeout";
    } catch (const SqlError &error) {
      EXPECT_TRUE(error.busy()) << error.what();
      EXPECT_EQ(error.result(), te::kTableBusy);
      EXPECT_FALSE(error.lost());
    }
    other_->execute("RESET lock_timeout; RESET statement_timeout");
  }
  holding.rollback();
}

TEST_F(ServerFailuresTest, ACommitAfterAFailedStatementThrowsAndKeepsNothing) {
  Transaction transaction(*db_, TxKind::Write);
  insert(*db_, 1);
  EXPECT_THROW(insert(*db_, 1), SqlError);
  try {
    transaction.commit();
    ADD_FAILURE() << "the commit of a failed transaction succeeded";
  } catch (const SqlError &error) {
    EXPECT_EQ(error.result(), te::kSystemError) << error.what();
  }
  EXPECT_FALSE(db_->transactionOpen());
  EXPECT_EQ(count(*other_), 0);
}

TEST(ServerConnectionStringTest, ABadStringOrServerGivesAClearErrorWithoutTheString) {
  struct Case {
    const char *what;
    std::string server;
    const char *says;
    int16_t result;
  };
  const Case cases[] = {
      {"a string libpq cannot read", "host=127.0.0.1 password=Sesame42 nonsense", "cannot be read",
       te::kSystemError},
      {"an unknown keyword", "hots=127.0.0.1 password=Sesame42", "cannot be read",
       te::kSystemError},
      {"a server that is not there", "host=127.0.0.1 port=1 password=Sesame42 connect_timeout=5",
       "cannot connect", te::kNetworkLogin},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    server_test::expectRefused(c.server, c.says, "Sesame42", c.result);
  }
}

}  // namespace
}  // namespace storage_test
