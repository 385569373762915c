// server_restart_test.cc: what a server restart does to sessions whose
// tables are open, on a server of the test's own that keeps every commit
// (synchronous_commit on). After a fast restart and after an immediate one
// (as after a crash): the sessions' locks are gone from the server; the
// first call on an open table fails, saying the connection was lost, and
// never succeeds; the next call connects again by itself and works on the
// records as they were committed; a holder is told its locks are gone
// (its locked write is refused, never applied over what another session
// wrote meanwhile); every write reported done is there and whole, from
// writers in several processes across restarts. While the server takes no
// login, each call fails at once and the next tries again; a table deleted
// or changed by name while its session was away is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

// Ends every session of the engine's role on the server, and waits until
// each has ended, as a server that drops its clients would.
void endEverySession(const OwnServer &server) {
  server.admin(
      "SELECT pg_terminate_backend(pid, 60000) FROM pg_stat_activity "
      "WHERE usename = 'tabengine';\n");
}

Reply deleteTable(PeerState &s, int32_t) {
  return Reply{te_table_delete(s.tableName.c_str())};
}

Reply addIndexOnLabel(PeerState &s, int32_t) {
  const int16_t field = engine_test::kLabel;
  return Reply{te_index_add(s.tableName.c_str(), 1, &field, TE_INDEX_SECONDARY)};
}

// What one call of a writer gave.
struct WriteOutcome {
  int32_t key = 0;
  int16_t code = 0;
};

std::string writerLog(int32_t writer) {
  return "writer" + std::to_string(writer) + ".log";
}

// The outcomes writer `writer` has noted so far, each line that is whole.
std::vector<WriteOutcome> outcomesOf(int32_t writer) {
  std::vector<WriteOutcome> outcomes;
  std::istringstream lines(zt::testing::readFile(writerLog(writer)));
  for (std::string line; std::getline(lines, line) && !lines.eof();) {
    WriteOutcome outcome;
    if (std::sscanf(line.c_str(), "%d %hd", &outcome.key, &outcome.code) == 2)
      outcomes.push_back(outcome);
  }
  return outcomes;
}

long countWhere(const std::vector<WriteOutcome> &outcomes, bool acknowledged) {
  return std::count_if(outcomes.begin(), outcomes.end(),
                       [&](const WriteOutcome &o) { return (o.code == 0) == acknowledged; });
}

constexpr const char *kStopFile = "stop";

// Adds records with keys from 1000000 * writer + 1 on, one call each, until
// the file kStopFile appears in the current folder (or two minutes pass),
// noting each call's key and result in writerLog(writer) as it goes. Code 0,
// or the first result that is neither a success nor a lost connection's
// (98) or an unknown commit's (126), which ends the run.
Reply addRecordsUntilStopped(PeerState &s, int32_t writer) {
  std::FILE *log = std::fopen(writerLog(writer).c_str(), "w");
  if (!log) return Reply{-2};
  Reply result{0};
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  for (int32_t key = 1000000 * writer + 1;
       !std::filesystem::exists(kStopFile) && std::chrono::steady_clock::now() < end; ++key) {
    Reply added = ops::addRecord(s, key);
    std::fprintf(log, "%d %d\n", key, added.code);
    std::fflush(log);
    if (added.code != 0 && added.code != TE_ERR_NETWORK_LOGIN &&
        added.code != TE_ERR_SYSTEM_ERROR) {
      result = added;
      break;
    }
  }
  std::fclose(log);
  return result;
}

// Goes through every record, checking that each is whole (Twice twice its
// key, the Label of its key, Count 0), and notes their keys in
// "records.log". Code 1, naming the record, when one is not whole.
Reply noteWholeRecords(PeerState &s, int32_t) {
  std::FILE *log = std::fopen("records.log", "w");
  if (!log) return Reply{-2};
  Reply result{0};
  for (int16_t code = te_goto_first(s.table); code != TE_ERR_END_OF_TABLE && result.code == 0;
       code = te_goto_next(s.table)) {
    if (code == TE_ERR_EMPTY_TABLE) break;
    double key = 0, twice = -1, count = -1;
    char label[64] = {};
    if (code == 0) code = te_record_get(s.table, s.buffer);
    if (code == 0) code = te_get_number(s.buffer, engine_test::kKey, &key);
    if (code == 0) code = te_get_number(s.buffer, engine_test::kTwice, &twice);
    if (code == 0) code = te_get_alpha(s.buffer, engine_test::kLabel, sizeof label, label);
    if (code == 0) code = te_get_number(s.buffer, engine_test::kCount, &count);
    if (code != 0) {
      result = engine_test::failed("reading a record", code);
    } else if (twice != 2 * key || label != engine_test::labelFor(int32_t(key), 0) || count != 0) {
      result.code = 1;
      engine_test::setText(result, "record " + std::to_string(key) + " is not whole: twice " +
                                       std::to_string(twice) + ", label '" + label + "'");
    }
    std::fprintf(log, "%d\n", int32_t(key));
  }
  std::fclose(log);
  return result;
}

// Waits until every writer of 1..writers has noted `more` acknowledged
// writes beyond those it had when called, for a minute at most.
bool everyWriterAcknowledges(int32_t writers, long more) {
  std::vector<long> before;
  for (int32_t w = 1; w <= writers; ++w) before.push_back(countWhere(outcomesOf(w), true));
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  for (int32_t w = 1; w <= writers;) {
    if (countWhere(outcomesOf(w), true) >= before[size_t(w - 1)] + more) {
      ++w;
      continue;
    }
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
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
    ASSERT_EQ(alice.call(ops::gotoKey, 1).code, 0);
    EXPECT_EQ(alice.call(ops::bumpCurrent).code, TE_ERR_INVALID_LOCK_HANDLE)
        << "a change of the record would rely on the lock that went";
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

// Three writers in processes of their own add records while the server
// restarts four times. Each restart fails one call of each writer or more,
// each with 98 or 126, and never a success; the writers go on by
// themselves. Afterwards every acknowledged write is there, no write that
// failed with 98 is, and every record there is whole.
TEST_F(ServerRestartTest, WritersInSeveralProcessesLoseNoAcknowledgedWriteAcrossRestarts) {
  constexpr int32_t kWriters = 3;
  const std::string restarts[] = {"fast", "immediate", "fast", "immediate"};
  PeersOnOwnServer onServer(*server_);
  Peer maker("MAKER", "WRITES");
  ASSERT_EQ(maker.call(ops::createTable).code, 0);
  std::vector<std::unique_ptr<Peer>> writers;
  for (int32_t w = 1; w <= kWriters; ++w) {
    writers.push_back(std::make_unique<Peer>("WRITER" + std::to_string(w), "WRITES"));
    ASSERT_EQ(writers.back()->call(ops::openTable).code, 0);
  }
  for (int32_t w = 1; w <= kWriters; ++w) writers[size_t(w - 1)]->post(addRecordsUntilStopped, w);
  // Each restart comes once every writer has made a few writes since the
  // one before, so each meets a connection that works.
  constexpr long kWritesBetween = 25;
  for (const std::string &mode : restarts) {
    ASSERT_TRUE(everyWriterAcknowledges(kWriters, kWritesBetween))
        << "a writer stopped before " << mode;
    server_->restart(mode);
  }
  ASSERT_TRUE(everyWriterAcknowledges(kWriters, kWritesBetween)) << "a writer did not come back";
  std::FILE *stop = std::fopen(kStopFile, "w");
  ASSERT_TRUE(stop);
  std::fclose(stop);

  std::set<int32_t> acknowledged, lost, unknown;
  for (int32_t w = 1; w <= kWriters; ++w) {
    std::optional<Reply> ran = writers[size_t(w - 1)]->reply();
    ASSERT_TRUE(ran) << "writer " << w << " did not stop";
    EXPECT_EQ(ran->code, 0) << "writer " << w << ": " << ran->text;
    std::vector<WriteOutcome> outcomes = outcomesOf(w);
    EXPECT_GE(countWhere(outcomes, false), long(std::size(restarts)))
        << "writer " << w << " met every restart";
    for (const WriteOutcome &o : outcomes)
      (o.code == 0 ? acknowledged : o.code == TE_ERR_NETWORK_LOGIN ? lost : unknown).insert(o.key);
  }
  std::cout << "[ figures  ] " << std::size(restarts) << " restarts, " << kWriters
            << " writers: " << acknowledged.size() << " writes acknowledged, " << lost.size()
            << " failed with 98, " << unknown.size() << " with 126\n";

  ASSERT_EQ(maker.call(ops::openTable).code, 0);
  Reply whole = maker.call(noteWholeRecords);
  EXPECT_EQ(whole.code, 0) << whole.text;
  std::set<int32_t> stored;
  std::istringstream keys(zt::testing::readFile("records.log"));
  for (int32_t key; keys >> key;) stored.insert(key);
  for (int32_t key : acknowledged) EXPECT_TRUE(stored.count(key)) << "acknowledged " << key;
  for (int32_t key : lost) EXPECT_FALSE(stored.count(key)) << "failed with 98 but there: " << key;
  for (int32_t key : stored)
    EXPECT_TRUE(acknowledged.count(key) || unknown.count(key)) << "never written: " << key;
  EXPECT_EQ(maker.call(ops::closeTable).code, 0);
}

// While the server takes no login of the role, each call on an open table
// gives 98 without waiting long, and the next call tries again; once the
// server takes it again, the next call connects and works, the handle on
// the record it stood on.
TEST_F(ServerRestartTest, WhileTheServerIsNotBackEachCallFailsAndTheNextTriesAgain) {
  PeersOnOwnServer onServer(*server_);
  Peer alice("ALICE", "AWAY");
  ASSERT_EQ(alice.call(ops::createTable).code, 0);
  ASSERT_EQ(alice.call(ops::openTable).code, 0);
  for (int32_t key = 1; key <= 3; ++key) ASSERT_EQ(alice.call(ops::addRecord, key).code, 0);
  ASSERT_EQ(alice.call(ops::gotoKey, 2).code, 0);
  server_->admin("ALTER ROLE tabengine NOLOGIN;\n");
  endEverySession(*server_);
  for (int call = 0; call < 3; ++call) {
    SCOPED_TRACE(call);
    // Peer::call fails the test unless the answer comes within its bound.
    EXPECT_EQ(alice.call(ops::recordCount).code, TE_ERR_NETWORK_LOGIN);
  }
  server_->admin("ALTER ROLE tabengine LOGIN;\n");
  Reply count = alice.call(ops::recordCount);
  EXPECT_EQ(count.code, 0);
  EXPECT_EQ(count.value, 3);
  // The handle kept its place.
  EXPECT_EQ(alice.call(ops::readKey).value, 2);
  ASSERT_EQ(alice.call(ops::gotoNext).code, 0);
  EXPECT_EQ(alice.call(ops::readKey).value, 3);
  EXPECT_EQ(alice.call(ops::closeTable).code, 0);
}

// While alice's connection is away, bob deletes her table or adds an index
// to it by name (nobody holds its Open key then): alice's next calls are
// refused, each time, and her table closes.
TEST_F(ServerRestartTest, ATableChangedByNameWhileItsSessionWasAwayIsRefusedUntilOpenedAgain) {
  struct Case {
    const char *what;
    engine_test::PeerOp change;
    int16_t refused;
  };
  const Case cases[] = {
      {"deleted", deleteTable, TE_ERR_TABLE_NOT_FOUND},
      {"indexed", addIndexOnLabel, TE_ERR_STRUCTURES_DIFFER},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    PeersOnOwnServer onServer(*server_);
    const std::string name = std::string("CHANGED_") + c.what;
    Peer alice("ALICE", name), bob("BOB", name);
    ASSERT_EQ(alice.call(ops::createTable).code, 0);
    ASSERT_EQ(alice.call(ops::openTable).code, 0);
    endEverySession(*server_);
    EXPECT_EQ(alice.call(ops::recordCount).code, TE_ERR_NETWORK_LOGIN);
    ASSERT_EQ(bob.call(c.change).code, 0);
    EXPECT_EQ(alice.call(ops::recordCount).code, c.refused);
    EXPECT_EQ(alice.call(ops::recordCount).code, c.refused);
    EXPECT_EQ(alice.call(ops::closeTable).code, 0);
  }
}

}  // namespace
}  // namespace server_test
