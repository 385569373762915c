// multi_held_snapshot_test.cc: a session's connection keeps its read
// transaction open between operations while nobody commits to the table;
// it must never show an old snapshot after another process's commit, never
// keep a writer's log from starting again once the session is idle, and
// never leave a forked child an engine it cannot use.
#include <sys/stat.h>

#include "engine_test_support.h"

namespace engine_test {
namespace {

// Long enough for an idle process's releaser to run on a loaded machine;
// reached only when the log never starts again.
constexpr std::chrono::seconds kLogDeadline{20};

// The size of file `path` in bytes; -1 when it is missing.
off_t sizeOf(const std::string &path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 ? info.st_size : -1;
}

Reply saveTables(PeerState &, int32_t) {
  return Reply{te_save()};
}

// Each test's writer peer makes the test table and keeps it open.
class MultiHeldSnapshot : public ::testing::Test {
 protected:
  // Fills the table with the records of keys 1..records.
  void makeTable(int32_t records) {
    ASSERT_EQ(writer_.call(ops::createTable).code, 0);
    ASSERT_EQ(writer_.call(ops::openTable).code, 0);
    for (int32_t key = 1; key <= records; ++key)
      ASSERT_EQ(writer_.call(ops::addRecord, key).code, 0);
  }

  zt::testing::TempDir dir_;
  std::string table_ = dir_.file("held");
  Peer writer_{"writer", table_};
};

TEST_F(MultiHeldSnapshot, AnIdleReaderLetsTheWritersLogStartAgain) {
  ASSERT_NO_FATAL_FAILURE(makeTable(20));

  // The reader's last call is a read; then it waits, idle, for the next
  // request.
  Peer reader("reader", table_);
  ASSERT_EQ(reader.call(ops::openTable).code, 0);
  ASSERT_EQ(reader.call(ops::gotoNumber, 3).code, 0);
  ASSERT_EQ(reader.call(ops::readKey).value, 3);

  // Each round the writer updates a record and checkpoints. A reader still
  // inside its read transaction would keep the checkpoint from reaching the
  // log's end, so every update would make the log longer; once it has let
  // go, the log starts again from its beginning and keeps its size.
  const std::string log = table_ + ".db-wal";
  off_t before = -1;
  bool steady = false;
  auto deadline = std::chrono::steady_clock::now() + kLogDeadline;
  while (!steady && std::chrono::steady_clock::now() < deadline) {
    ASSERT_EQ(writer_.call(ops::gotoNumber, 5).code, 0);
    ASSERT_EQ(writer_.call(ops::bumpCurrent).code, 0);
    ASSERT_EQ(writer_.call(saveTables).code, 0);
    off_t now = sizeOf(log);
    ASSERT_GT(now, 0) << "the table is in the write-ahead log";
    steady = now == before;
    before = now;
    std::this_thread::sleep_for(Milliseconds{10});
  }
  EXPECT_TRUE(steady) << "the log grew with every update for " << kLogDeadline.count() << " s, to "
                      << before << " bytes";
  EXPECT_EQ(reader.call(ops::readCount).value, 0) << "the record read before";
  ASSERT_EQ(reader.call(ops::gotoNumber, 5).code, 0);
  EXPECT_GT(reader.call(ops::readCount).value, 0) << "the writer's updates";
}

// ---- A reader that keeps reading while another process commits --------

// How the reader reads record 1 (key 1) and what it checks after the
// writer's round r: record 1's update count is r, the table holds
// kFirstRecords + r records, and te_table_changed tells of the commit.
enum class ReadKind : int32_t { kByNumber, kByKey, kCount, kChanged, kKinds };
const char *const kKindNames[] = {"by number", "by key", "count", "changed"};
constexpr int32_t kFirstRecords = 10;
constexpr int32_t kRounds = 48;

ReadKind kindOfRound(int32_t round) {
  return static_cast<ReadKind>(round % static_cast<int32_t>(ReadKind::kKinds));
}

// One read of `kind`, as one call (te_call_begin first, as the library
// does). Value: what the read found (the update count, the record count,
// or te_table_changed's answer).
Reply readOnce(PeerState &s, ReadKind kind) {
  te_call_begin();
  Reply step;
  switch (kind) {
    case ReadKind::kByNumber:
      step = ops::gotoNumber(s, 1);
      return step.code ? step : ops::readCount(s, 0);
    case ReadKind::kByKey:
      step = ops::gotoKey(s, 1);
      return step.code ? step : ops::readCount(s, 0);
    case ReadKind::kCount:
      return ops::recordCount(s, 0);
    case ReadKind::kChanged:
      return ops::changed(s, 0);
    case ReadKind::kKinds:
      break;
  }
  return Reply{};
}

int32_t expectedAfter(ReadKind kind, int32_t round) {
  switch (kind) {
    case ReadKind::kCount:
      return kFirstRecords + round;
    case ReadKind::kChanged:
      return 1;
    default:
      return round;
  }
}

// The reader's body: reads the kind of the coming round over and over
// (so its connection holds its snapshot and remembers what it read) until
// the parent says the writer has committed that round; its very next read
// must show the commit. Answers each round with a Reply (code 0, or what
// went wrong in its text).
int runBusyReader(Channel &channel, const std::string &table) {
  PeerState s{table};
  Reply step{te_session_start("reader", TE_SHARE_SHARED)};
  if (step.code == 0) step = ops::openTable(s, 0);
  if (step.code == 0) step = ops::refresh(s, 0);
  channel.send(step);
  if (step.code != 0) return 1;
  for (int32_t round = 1; round <= kRounds; ++round) {
    ReadKind kind = kindOfRound(round);
    int32_t committed = 0;
    for (;;) {
      Reply read = readOnce(s, kind);
      if (read.code != 0) {
        channel.send(failed("a read while waiting", read.code));
        return 1;
      }
      Received got = channel.receive(committed, Milliseconds{0});
      if (got == Received::kEnded) return 1;
      if (got == Received::kMessage) break;
    }
    Reply read = readOnce(s, kind);
    Reply answer{read.code};
    int32_t want = expectedAfter(kind, round);
    if (read.code == 0 && read.value != want) {
      answer.code = 1;
      setText(answer, std::string(kKindNames[static_cast<int>(kind)]) + " read " +
                          std::to_string(read.value) + ", expected " + std::to_string(want));
    }
    if (answer.code == 0) answer.code = ops::refresh(s, 0).code;
    channel.send(answer);
  }
  return te_session_end() == 0 ? 0 : 1;
}

TEST_F(MultiHeldSnapshot, AReaderThatKeepsReadingSeesEachCommitAtItsNextCall) {
  ASSERT_NO_FATAL_FAILURE(makeTable(kFirstRecords));

  ChildProcess reader([&](Channel &channel) { return runBusyReader(channel, table_); });
  Reply started;
  ASSERT_EQ(reader.channel().receive(started, kReplyTimeout), Received::kMessage);
  ASSERT_EQ(started.code, 0) << started.text;
  for (int32_t round = 1; round <= kRounds; ++round) {
    // Let the reader read a while before the commit.
    std::this_thread::sleep_for(Milliseconds{2});
    ASSERT_EQ(writer_.call(ops::gotoNumber, 1).code, 0);
    ASSERT_EQ(writer_.call(ops::bumpCurrent).value, round);
    ASSERT_EQ(writer_.call(ops::addRecord, 1000 + round).code, 0);
    ASSERT_TRUE(reader.channel().send(round));
    Reply answer;
    ASSERT_EQ(reader.channel().receive(answer, kReplyTimeout), Received::kMessage)
        << "round " << round;
    ASSERT_EQ(answer.code, 0) << "round " << round << ": " << answer.text;
  }
  EXPECT_EQ(reader.finish(), 0);
}

// ---- Fork ---------------------------------------------------------------

// Forks a child while this process's session holds a snapshot and its
// releaser runs; the child uses the engine (an operation takes the
// engine's turn) and ends. Value: 1 when a child did not end with 0 within
// the reply timeout (no more are forked then), else 0.
Reply forkWhileHolding(PeerState &s, int32_t children) {
  Reply reply;
  for (int32_t n = 0; n < children; ++n) {
    Reply read = ops::gotoNumber(s, 1 + n % 3);
    if (read.code != 0) return failed("a read before the fork", read.code);
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
      char holder[8];
      ::_exit(te_lock_holder(sizeof holder, holder) == 0 ? 0 : 1);
    }
    if (pid < 0) return failed("fork", -1);
    int status = -1;
    auto deadline = std::chrono::steady_clock::now() + kReplyTimeout;
    while (::waitpid(pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(Milliseconds{1});
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ++reply.value;
      break;
    }
  }
  reply.code = 0;
  return reply;
}

TEST_F(MultiHeldSnapshot, AChildForkedWhileASnapshotIsHeldCanUseTheEngine) {
  ASSERT_NO_FATAL_FAILURE(makeTable(3));

  Peer reader("reader", table_);
  ASSERT_EQ(reader.call(ops::openTable).code, 0);
  Reply forked = reader.call(forkWhileHolding, 20);
  ASSERT_EQ(forked.code, 0) << forked.text;
  EXPECT_EQ(forked.value, 0) << "children that hung or failed";

  // The reader goes on seeing the writer's commits.
  ASSERT_EQ(writer_.call(ops::gotoNumber, 2).code, 0);
  ASSERT_EQ(writer_.call(ops::bumpCurrent).value, 1);
  ASSERT_EQ(reader.call(ops::gotoNumber, 2).code, 0);
  EXPECT_EQ(reader.call(ops::readCount).value, 1);
}

}  // namespace
}  // namespace engine_test
