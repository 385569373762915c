// liveness_file_test.cc: NAME.lck deleted, or replaced by a file of its
// own, while two processes hold record and table locks. The sessions that
// had the table open keep every lock they hold against each other; a
// session that comes with the new file is refused (it cannot see their
// locks) instead of taking them for dead, and nothing can delete or
// re-index the table under them; no update of theirs is lost.
#include <fcntl.h>
#include <unistd.h>

#include "mishap_support.h"

namespace mishaps {
namespace {

using engine_test::EngineProcessTest;
using engine_test::Peer;
namespace ops = engine_test::ops;

struct LivenessCase {
  const char *name;
  bool replaced;        // a new NAME.lck is put in place of the deleted one
  const char *journal;  // TABENGINE_JOURNAL of every session
};

class LivenessFileMishap : public EngineProcessTest,
                           public ::testing::WithParamInterface<LivenessCase> {
 protected:
  void SetUp() override {
    SKIP_ON_SERVER("NAME.lck deleted or replaced; a server session's locks live in its connection");
    setenv("TABENGINE_JOURNAL", GetParam().journal, 1);
    setenv("TABENGINE_LOCK_WAIT_MS", "200", 1);
    createTable({1, 2, 3, 4, 5});
  }
  void TearDown() override {
    unsetenv("TABENGINE_JOURNAL");
    unsetenv("TABENGINE_LOCK_WAIT_MS");
  }
  void lose(const std::string &lck) {
    ASSERT_EQ(::unlink(lck.c_str()), 0);
    if (GetParam().replaced) {
      int fd = ::open(lck.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
      ASSERT_GE(fd, 0);
      ::close(fd);
    }
  }
};

// Locked read-modify-writes of record n by two peers at once, each retried
// while the other holds the record: gives how many of them reported
// success.
int32_t bumpTogether(Peer &first, Peer &second, int32_t n, int rounds) {
  int32_t done = 0;
  for (int round = 0; round < rounds; ++round) {
    for (Peer *peer : {&first, &second}) {
      Reply reply;
      do {
        reply = peer->call(ops::guardedBump, n);
      } while (reply.code == 9);
      EXPECT_EQ(reply.code, 0) << reply.text;
      if (reply.code == 0) ++done;
    }
  }
  return done;
}

TEST_P(LivenessFileMishap, NoLockIsGrantedTwiceAndNoUpdateIsLost) {
  Peer first("first", table());
  Peer second("second", table());
  ASSERT_EQ(first.call(ops::openTable).code, 0);
  ASSERT_EQ(second.call(ops::openTable).code, 0);
  ASSERT_EQ(first.call(ops::gotoNumber, 1).code, 0);
  ASSERT_EQ(first.call(ops::lockRecord).code, 0);
  ASSERT_EQ(first.call(ops::tableLock, TE_LOCK_PREVENT_FULL).code, 0);
  ASSERT_EQ(second.call(ops::gotoNumber, 2).code, 0);
  ASSERT_EQ(second.call(ops::lockRecord).code, 0);

  lose(table() + ".lck");

  {
    Peer late("late", table());
    Reply opened = late.call(ops::openTable);
    EXPECT_EQ(opened.code, 10) << "a session with another liveness file was let in: "
                               << opened.text;
  }
  Reply deleted = inSession([&] { return Reply{te_table_delete(table().c_str())}; });
  EXPECT_EQ(deleted.code, 83) << "the table was deleted under the sessions that have it open";
  Reply reindexed = inSession([&] {
    static const int16_t field = engine_test::kCount;
    return Reply{te_index_add(table().c_str(), 1, &field, TE_INDEX_SECONDARY)};
  });
  EXPECT_EQ(reindexed.code, 83) << "an index was added under the sessions that have it open";

  ASSERT_EQ(second.call(ops::gotoNumber, 1).code, 0);
  EXPECT_EQ(second.call(ops::lockRecord).code, 9) << "the first session's record lock was dropped";
  ASSERT_EQ(first.call(ops::gotoNumber, 2).code, 0);
  EXPECT_EQ(first.call(ops::lockRecord).code, 9) << "the second session's record lock was dropped";
  EXPECT_EQ(second.call(ops::tableLock, TE_LOCK_FULL).code, 119)
      << "a full lock was granted over the first session's locks";

  int32_t done = bumpTogether(first, second, 3, 10);
  Reply count = first.call(ops::countOfRecord, 3);
  ASSERT_EQ(count.code, 0) << count.text;
  EXPECT_EQ(count.value, done) << "an update that reported success was lost";

  EXPECT_EQ(first.call(ops::closeTable).code, 0);
  EXPECT_EQ(second.call(ops::closeTable).code, 0);
  Peer after("after", table());
  Reply reopened = after.call(ops::openTable);
  ASSERT_EQ(reopened.code, 0) << "once its sessions have gone the table opens again: "
                              << reopened.text;
  Reply whole = after.call(ops::checkEveryRecord);
  EXPECT_EQ(whole.code, 0) << whole.text;
}

INSTANTIATE_TEST_SUITE_P(Mishaps, LivenessFileMishap,
                         ::testing::Values(LivenessCase{"deleted_wal", false, "wal"},
                                           LivenessCase{"replaced_wal", true, "wal"},
                                           LivenessCase{"deleted_rollback", false, "rollback"},
                                           LivenessCase{"replaced_rollback", true, "rollback"}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mishaps
