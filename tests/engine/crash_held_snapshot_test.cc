// crash_held_snapshot_test.cc: a reader that stays open, and keeps its
// read transaction and what it remembers between calls, sees every update
// a writer reported, while the writer works and after the writer was
// killed at a random moment (inside a commit, say, which leaves the
// table's change counter odd, or its entry in the change ring half
// written): it reads what a new reader reads, whether the writer updates
// one record or several in turn. The
// run's seed is printed; ZAMTABLE_TEST_SEED replays it (see
// tests/stress/test_seed.h).
#include <random>

#include "../stress/test_seed.h"
#include "engine_test_support.h"

namespace engine_test {
namespace {

constexpr int kRounds = 16;
constexpr char kBumperClient[] = "bumper";

// The writer's body: in its own session, updates record 1 over and over,
// reporting each update (its new count) once it has returned, until it is
// killed; a failure ends it with the failed step's reply.
int runBumper(Channel &channel, const std::string &table) {
  PeerState s{table};
  Reply step{te_session_start(kBumperClient, TE_SHARE_SHARED)};
  if (step.code == 0) step = ops::openTable(s, 0);
  while (step.code == 0) {
    step = ops::gotoNumber(s, 1);
    if (step.code == 0) step = ops::bumpCurrent(s, 0);
    if (step.code == 0) channel.send(step);
  }
  channel.send(step);
  return 1;
}

// The same over records 1..records in turn, so that each commit changes
// another record's values: reports the sum of every record's count after
// each update.
int runBumperInTurn(Channel &channel, const std::string &table, int32_t records) {
  PeerState s{table};
  Reply step{te_session_start(kBumperClient, TE_SHARE_SHARED)};
  if (step.code == 0) step = ops::openTable(s, 0);
  Reply sum = step.code == 0 ? ops::sumOfCounts(s, 0) : step;
  step.code = sum.code;
  for (int32_t n = 0; step.code == 0; ++n) {
    step = ops::gotoNumber(s, 1 + n % records);
    if (step.code == 0) step = ops::bumpCurrent(s, 0);
    step.value = ++sum.value;
    if (step.code == 0) channel.send(step);
  }
  channel.send(step);
  return 1;
}

class CrashHeldSnapshot : public EngineProcessTest {
 protected:
  void SetUp() override { createTable({1, 2}); }

  // kRounds rounds of a writer running `writerBody` and killed at a random
  // moment, while `standing` reads the reported figure with `read`: each
  // reported update is seen by the standing reader's next call, and after
  // the kill the standing reader reads what a new reader reads, at most
  // one update past the last reported (one may go through unreported).
  void expectEveryUpdateSeenAcrossKills(Peer &standing, const ChildProcess::Body &writerBody,
                                        PeerOp read, int32_t arg) {
    int32_t reported = 0;  // the figure the writers reported last
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      ChildProcess writer(writerBody);
      int updates = std::uniform_int_distribution<int>(1, 30)(random_);
      Reply report;
      for (int n = 0; n < updates; ++n) {
        ASSERT_EQ(writer.channel().receive(report, kReplyTimeout), Received::kMessage)
            << "the writer stopped reporting";
        ASSERT_EQ(report.code, 0) << report.text;
        reported = report.value;
        Reply seen = standing.call(read, arg);
        ASSERT_EQ(seen.code, 0) << seen.text;
        EXPECT_GE(seen.value, reported) << "a reported update was not seen by the next call";
      }
      std::this_thread::sleep_for(
          std::chrono::microseconds(std::uniform_int_distribution<int>(0, 2000)(random_)));
      crashSessionOf(writer, kBumperClient);
      while (writer.channel().receive(report, Milliseconds{0}) == Received::kMessage) {
        ASSERT_EQ(report.code, 0) << report.text;
        reported = report.value;
      }

      Reply after = standing.call(read, arg);
      ASSERT_EQ(after.code, 0) << after.text;
      Peer fresh("fresh", table());
      ASSERT_EQ(fresh.call(ops::openTable).code, 0);
      Reply truth = fresh.call(read, arg);
      ASSERT_EQ(truth.code, 0) << truth.text;
      EXPECT_EQ(after.value, truth.value) << "the standing reader after the kill";
      EXPECT_GE(truth.value, reported);
      EXPECT_LE(truth.value, reported + 1);
      reported = truth.value;
    }
  }

  std::mt19937 random_{zt::testing::testSeed()};
};

TEST_F(CrashHeldSnapshot, AStandingReaderSeesEveryReportedUpdateAcrossKills) {
  Peer standing("standing", table());
  ASSERT_EQ(standing.call(ops::openTable).code, 0);
  expectEveryUpdateSeenAcrossKills(
      standing, [&](Channel &channel) { return runBumper(channel, table()); }, ops::countOfRecord,
      1);
}

TEST_F(CrashHeldSnapshot, AStandingReaderOfManyRecordsSeesEveryReportedUpdateAcrossKills) {
  // Each commit changes one record of eight: the standing reader keeps the
  // others, and its snapshot, across commits, and must still see each
  // update, also after a writer killed inside a commit.
  constexpr int32_t kInTurn = 8;
  Peer add("add", table());
  ASSERT_EQ(add.call(ops::openTable).code, 0);
  for (int32_t key = 3; key <= kInTurn; ++key) ASSERT_EQ(add.call(ops::addRecord, key).code, 0);
  Peer standing("standing", table());
  ASSERT_EQ(standing.call(ops::openTable).code, 0);
  expectEveryUpdateSeenAcrossKills(
      standing, [&](Channel &channel) { return runBumperInTurn(channel, table(), kInTurn); },
      ops::sumOfCounts, 0);
}

}  // namespace
}  // namespace engine_test
