// crash_writer_test.cc: a writer process killed at random moments leaves a
// table that is sound (table_integrity.h: on files SQLite's check of the
// file, on both the engine's check of its orders and lock registry), holds
// none of the dead writer's locks and holds every write it completed, each
// record whole.
// The run's seed is printed; ZAMTABLE_TEST_SEED replays it (see
// tests/stress/test_seed.h).
#include <chrono>
#include <map>
#include <random>
#include <thread>

#include "../stress/test_seed.h"
#include "engine_test_support.h"

namespace engine_test {
namespace {

constexpr int kRounds = 24;
constexpr char kWriterClient[] = "writer";
// Past this many records the writer only updates, so that checking every
// record after each round stays quick.
constexpr int32_t kMostRecords = 400;

// What the writer tells the parent after each completed write.
struct WriteReport {
  enum Kind : int32_t { kAdded, kUpdated, kFailed } kind = kFailed;
  int32_t key = 0;
  int32_t count = 0;  // the record's count after an update
  char text[160] = {};
};

// The writer's body: in its own session, adds the next key and updates a
// random record (under the guard protocol) by turns, reporting each write
// once it has returned, until it is killed. Keys run 1..n, so record
// number k has key k.
int runWriter(Channel &channel, const std::string &tableName, uint32_t seed) {
  PeerState s{tableName};
  WriteReport report;
  Reply step{te_session_start(kWriterClient, TE_SHARE_SHARED)};
  if (step.code == 0) step = ops::openTable(s, 0);
  if (step.code == 0) step = ops::recordCount(s, 0);
  std::mt19937 random(seed);
  for (int32_t count = step.value, turn = 0; step.code == 0; ++turn) {
    if (count < kMostRecords && (turn % 2 == 0 || count == 0)) {
      step = ops::addRecord(s, count + 1);
      report = {WriteReport::kAdded, count + 1};
      count += step.code == 0;
    } else {
      int32_t key = std::uniform_int_distribution<int32_t>(1, count)(random);
      step = ops::guardedBump(s, key);
      report = {WriteReport::kUpdated, key, step.value};
    }
    if (step.code == 0) channel.send(report);
  }
  report.kind = WriteReport::kFailed;
  std::snprintf(report.text, sizeof report.text, "%d: %s", step.code, step.text);
  channel.send(report);
  return 1;
}

// What the parent heard from one writer.
struct Heard {
  int reports = 0;
  int32_t added = 0;
  std::map<int32_t, int32_t> counts;  // key -> count reported last
  std::string failure;

  // Takes in one report.
  void take(const WriteReport &report) {
    ++reports;
    if (report.kind == WriteReport::kAdded) ++added;
    if (report.kind == WriteReport::kUpdated) counts[report.key] = report.count;
    if (report.kind == WriteReport::kFailed) failure = report.text;
  }
};

class CrashWriter : public EngineProcessTest {
 protected:
  void SetUp() override { createTable({}); }

  // Starts a writer, lets it make `writes` writes and a little more, kills
  // it and gives what it reported. A writer that dies before it was
  // killed, or that stops reporting, is a failure.
  Heard writeAndKill(int writes, Milliseconds timeout) {
    uint32_t seed = random_();
    ChildProcess writer([&](Channel &channel) { return runWriter(channel, table(), seed); });
    Heard heard;
    WriteReport report;
    while (heard.reports < writes && heard.failure.empty()) {
      Received got = writer.channel().receive(report, timeout);
      if (got != Received::kMessage) {
        ADD_FAILURE() << "the writer " << (got == Received::kTimeout ? "hung" : "died") << " after "
                      << heard.reports << " of " << writes << " writes";
        break;
      }
      heard.take(report);
    }
    std::this_thread::sleep_for(
        std::chrono::microseconds(std::uniform_int_distribution<int>(0, 2000)(random_)));
    int status = crashSessionOf(writer, kWriterClient);
    while (writer.channel().receive(report, Milliseconds{0}) == Received::kMessage)
      heard.take(report);
    if (heard.failure.empty()) {
      EXPECT_EQ(status, 128 + SIGKILL) << "the writer ended before it was killed";
    }
    return heard;
  }

  std::mt19937 random_{zt::testing::testSeed()};
};

TEST_F(CrashWriter, TableHoldsEveryCompletedWriteAfterEachKill) {
  int32_t records = 0;  // as found after the round before
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int writes = std::uniform_int_distribution<int>(1, 40)(random_);
    Heard heard = writeAndKill(writes, kReplyTimeout);
    ASSERT_EQ(heard.failure, "") << "the writer failed";
    ASSERT_GE(heard.reports, writes) << "the writer did not make its writes";

    Peer reader("reader", table());
    Reply sound = reader.call(ops::checkIntegrity);
    EXPECT_EQ(sound.code, 0) << sound.text;
    ASSERT_EQ(reader.call(ops::openTable).code, 0);
    Reply count = reader.call(ops::recordCount);
    ASSERT_EQ(count.code, 0);
    ASSERT_GT(count.value, 0) << "no record to check after " << heard.reports << " writes";
    // One write may have completed without being reported.
    int32_t unreported = count.value - (records + heard.added);
    EXPECT_GE(unreported, 0) << "a reported add is missing";
    Reply locked = reader.call(ops::lockEveryRecord);
    EXPECT_EQ(locked.code, 0) << locked.text;
    EXPECT_EQ(reader.call(ops::tableLock, TE_LOCK_FULL).code, 0);
    Reply whole = reader.call(ops::checkEveryRecord);
    EXPECT_EQ(whole.code, 0) << whole.text;
    for (auto [key, reported] : heard.counts) {
      Reply found = reader.call(ops::countOfRecord, key);
      EXPECT_GE(found.value, reported) << "a reported update of key " << key << " is missing";
      unreported += found.value - reported;
    }
    EXPECT_LE(unreported, 1) << "more writes than the writer made";
    records = count.value;
  }
}

}  // namespace
}  // namespace engine_test
