// multi_change_ring_test.cc: a reader whose connection remembers records
// and holds its read snapshot while another process updates record values
// forgets only the records each commit changed (the change ring). Every
// call must still see every commit that finished before it began: after
// one commit, after a few, and after more than the ring holds (or than a
// held snapshot may lag behind), by number, by key and scanning, with and
// without calls marked. A record that commits since the held snapshot
// changed is read in the newest snapshot while the held one goes on, until
// a commit changes more than values. The table's change count, too, counts every commit
// that finished, also one whose writer was killed inside it, while a
// commit under way need not be counted yet.
#include <memory>

#include "change_counter.h"
#include "change_ring.h"
#include "engine_test_support.h"
#include "engine_turn.h"
#include "held_snapshot.h"
#include "live_file.h"
#include "older_layout.h"
#include "session.h"
#include "table_handle.h"
#include "test_server.h"

namespace engine_test {
namespace {

constexpr int32_t kRecords = 40;

// The next record the writer bumps (1..kRecords in turn); the writer's
// process alone uses it.
int32_t nextToBump = 0;

// Bumps `bumps` records in turn, one commit each. Value: the bumps made.
Reply bumpInTurn(PeerState &s, int32_t bumps) {
  Reply done{0};
  for (int32_t n = 0; n < bumps; ++n) {
    nextToBump = nextToBump % kRecords + 1;
    Reply moved = ops::gotoNumber(s, nextToBump);
    if (moved.code != 0) return failed("te_goto_number", moved.code);
    Reply bumped = ops::bumpCurrent(s, 0);
    if (bumped.code != 0) return bumped;
    ++done.value;
  }
  return done;
}

// How the reader goes over the table; marked: each record's reads are one
// call (te_call_begin), as the library makes them.
enum class Pass : int32_t { ByNumber, ByKey, Scan };

// Value: the sum of every record's count, read as `pass` says; the arg is
// the pass times 2, plus 1 when calls are marked.
Reply sumOfCounts(PeerState &s, int32_t how) {
  const auto pass = static_cast<Pass>(how / 2);
  const bool marked = how % 2 == 1;
  Reply sum{0};
  for (int32_t n = 1; n <= kRecords; ++n) {
    if (marked) te_call_begin();
    int16_t code = pass == Pass::ByNumber ? te_goto_number(s.table, n)
                   : pass == Pass::ByKey  ? ops::gotoKey(s, n).code
                   : n == 1               ? te_goto_first(s.table)
                                          : te_goto_next(s.table);
    if (code != 0) return failed("moving to record " + std::to_string(n), code);
    Reply one = ops::readCount(s, 0);
    if (one.code != 0) return one;
    sum.value += one.value;
  }
  return sum;
}

class MultiChangeRing : public EngineProcessTest {
 protected:
  void SetUp() override {
    Peer setup("setup", table());
    ASSERT_EQ(setup.call(ops::createTable).code, 0);
    ASSERT_EQ(setup.call(ops::openTable).code, 0);
    for (int32_t key = 1; key <= kRecords; ++key)
      ASSERT_EQ(setup.call(ops::addRecord, key).code, 0);
  }
};

// Each reader marks its calls or never does: a session that marks them has
// its operations up to the next mark in one call.
class MultiChangeRingCalls : public MultiChangeRing, public ::testing::WithParamInterface<bool> {};

TEST_P(MultiChangeRingCalls, EveryCallSeesTheCommitsBeforeItHoweverManyTheyAre) {
  const bool marked = GetParam();
  Peer writer("writer", table());
  Peer reader("reader", table());
  ASSERT_EQ(writer.call(ops::openTable).code, 0);
  ASSERT_EQ(reader.call(ops::openTable).code, 0);
  // Between two passes of the reader: one commit, a few, one short of the
  // ring, the ring and one more, more than a held snapshot may lag behind,
  // several turns of the ring.
  const int32_t ring = static_cast<int32_t>(te::ChangeRing::capacity());
  const int32_t lag = static_cast<int32_t>(te::HeldSnapshot::kMostChanged);
  const int32_t batches[] = {1, 3, 1, ring - 1, ring + 1, lag + 1, 2, 3 * ring};
  int32_t total = 0;
  for (int32_t pass = 0; pass < 3; ++pass) {
    const int32_t how = pass * 2 + (marked ? 1 : 0);
    for (int32_t bumps : batches) {
      SCOPED_TRACE("pass " + std::to_string(how) + " after " + std::to_string(bumps) + " commits");
      Reply before = reader.call(sumOfCounts, how);  // remembers, holds a snapshot
      ASSERT_EQ(before.code, 0) << before.text;
      ASSERT_EQ(before.value, total);
      Reply bumped = writer.call(bumpInTurn, bumps);
      ASSERT_EQ(bumped.code, 0) << bumped.text;
      total += bumps;
      Reply after = reader.call(sumOfCounts, how);
      ASSERT_EQ(after.code, 0) << after.text;
      EXPECT_EQ(after.value, total);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Calls, MultiChangeRingCalls, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                           return info.param ? "Marked" : "Unmarked";
                         });

TEST_F(MultiChangeRing, AnUpdateOfTheRecordBeingReadIsSeenAtTheNextCall) {
  Peer writer("writer", table());
  Peer reader("reader", table());
  ASSERT_EQ(writer.call(ops::openTable).code, 0);
  ASSERT_EQ(reader.call(ops::openTable).code, 0);
  // The reader stands on record 7 and reads it again after each update of
  // it, with other records' updates in between.
  for (int32_t round = 1; round <= 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(reader.call(ops::countOfRecord, 7).value, round - 1);
    ASSERT_EQ(writer.call(ops::gotoNumber, 3).code, 0);
    ASSERT_EQ(writer.call(ops::bumpCurrent).code, 0);
    ASSERT_EQ(writer.call(ops::gotoNumber, 7).code, 0);
    ASSERT_EQ(writer.call(ops::bumpCurrent).value, round);
    EXPECT_EQ(reader.call(ops::readCount).value, round) << "the record stood on";
    EXPECT_EQ(reader.call(ops::countOfRecord, 3).value, round) << "another record";
  }
}

// ---- Reading a changed record beside the held snapshot -----------------

// Takes the engine's turn (arg 1) and keeps it between the peer's calls,
// or gives it back (0): while the peer holds it, the snapshot releaser
// cannot end the connection's held snapshot, however long the peer waits.
Reply holdEngineTurn(PeerState &, int32_t take) {
  static std::unique_ptr<te::EngineTurn> held;
  if (take)
    held = std::make_unique<te::EngineTurn>();
  else
    held.reset();
  return Reply{0};
}

// Value: how many snapshots of their own the connection of the peer's
// table has begun read transactions in (a read that goes on in the held
// snapshot begins none).
Reply snapshotsBegun(PeerState &s, int32_t) {
  te::EngineTurn turn;
  te::TableHandle &handle = te::tableHandle(te::session(), s.table);
  Reply begun{0};
  begun.value = static_cast<int32_t>(handle.store->db().transactionsBegun());
  return begun;
}

TEST_F(MultiChangeRing, ARecordChangedSinceTheHeldSnapshotIsReadInTheNewestAsTheSnapshotGoesOn) {
  // On the server every read has a snapshot of its own: only what the
  // reads find is checked there.
  const bool holds = !zt::testing::testsOnServer();
  Peer writer("writer", table());
  Peer reader("reader", table());
  ASSERT_EQ(writer.call(ops::openTable).code, 0);
  ASSERT_EQ(reader.call(ops::openTable).code, 0);
  ASSERT_EQ(reader.call(holdEngineTurn, 1).code, 0);
  ASSERT_EQ(reader.call(ops::countOfRecord, 7).value, 0);  // holds a snapshot from here
  const int32_t begun = reader.call(snapshotsBegun).value;
  for (int32_t round = 1; round <= 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (int32_t bumped : {7, 3}) {
      ASSERT_EQ(writer.call(ops::gotoNumber, bumped).code, 0);
      ASSERT_EQ(writer.call(ops::bumpCurrent).value, round);
    }
    EXPECT_EQ(reader.call(ops::countOfRecord, 7).value, round) << "by number";
    ASSERT_EQ(reader.call(ops::gotoKey, 3).code, 0);
    EXPECT_EQ(reader.call(ops::readCount).value, round) << "by key";
    EXPECT_EQ(reader.call(ops::countOfRecord, 5).value, 0) << "a record nobody changed";
    if (holds) {
      EXPECT_EQ(reader.call(snapshotsBegun).value, begun) << "the held snapshot went on";
    }
  }
  // A commit that adds a record changes more than values: the reader's
  // next read begins in a snapshot of its own, which has the record.
  ASSERT_EQ(writer.call(ops::addRecord, kRecords + 1).code, 0);
  ASSERT_EQ(writer.call(ops::gotoNumber, 7).code, 0);
  ASSERT_EQ(writer.call(ops::bumpCurrent).value, 7);
  EXPECT_EQ(reader.call(ops::countOfRecord, 7).value, 7);
  EXPECT_EQ(reader.call(ops::recordCount).value, kRecords + 1);
  if (holds) {
    EXPECT_GT(reader.call(snapshotsBegun).value, begun);
  }
  EXPECT_EQ(reader.call(holdEngineTurn, 0).code, 0);
}

// ---- The change count beside a commit under way ------------------------

// This process stands in for a writer inside its commit: it holds a
// session's byte of NAME.lck, puts its commit's entry in the ring and moves
// the counter to odd (as the commit hook does), and the commit goes
// through (te_meta's change count moves, by SQL); then the writer either
// moves the counter on, or is killed before it does.
class CommitUnderWay {
 public:
  static constexpr int64_t kToken = 0x5eed0001;

  explicit CommitUnderWay(const std::string &table)
      : live_(te::LiveFile::open(table + ".lck", false)) {
    if (!live_.isOpen() || !live_.hold(kToken)) return;
    counter_ = te::ChangeCounter::map(live_.descriptor());
    counter_.beforeCommit(te::CommitChanges{true, {}, 1, kToken});
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2((table + ".db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK)
      landed_ =
          runSql(db, "UPDATE te_meta SET value = value + 1 WHERE key = 'changes'") == SQLITE_OK;
    sqlite3_close(db);
  }
  // True when the commit went through, its counter odd.
  bool landed() const { return landed_ && !counter_.stable(); }
  // The writer's commit returns: the counter moves on to even.
  void finish() { counter_.afterCommit(); }
  // The writer is killed: its byte is let go (once nothing maps the file
  // through its open file description either), the counter stays odd.
  void kill() {
    counter_ = te::ChangeCounter();
    live_ = te::LiveFile();
  }

 private:
  te::LiveFile live_;
  te::ChangeCounter counter_;
  bool landed_ = false;
};

TEST_F(MultiChangeRing, TheChangeCountCountsACommitOnceItsWriterReturnsOrIsKilled) {
  SKIP_ON_SERVER("the change counter and ring in NAME.lck, a commit to NAME.db by SQL");
  for (bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "writer killed inside its commit" : "writer returns");
    Peer reader("reader", table());
    ASSERT_EQ(reader.call(ops::openTable).code, 0);
    ASSERT_EQ(reader.call(ops::refresh).code, 0);
    CommitUnderWay writer(table());
    ASSERT_TRUE(writer.landed());
    // Its writer lives: the commit has not finished, and the count read
    // before it still holds.
    EXPECT_EQ(reader.call(ops::changed).value, 0) << "while the commit is under way";
    if (killed)
      writer.kill();
    else
      writer.finish();
    EXPECT_EQ(reader.call(ops::changed).value, 1) << "the commit went through";
    ASSERT_EQ(reader.call(ops::refresh).code, 0);
    EXPECT_EQ(reader.call(ops::changed).value, 0) << "after a refresh";
    // A session's commit after it is counted too (after a killed writer it
    // moves the odd counter on).
    Peer next("next", table());
    ASSERT_EQ(next.call(ops::openTable).code, 0);
    ASSERT_EQ(next.call(ops::gotoNumber, 1).code, 0);
    ASSERT_EQ(next.call(ops::bumpCurrent).code, 0);
    EXPECT_EQ(reader.call(ops::changed).value, 1) << "a later commit";
  }
}

}  // namespace
}  // namespace engine_test
