// kills_test.cc: processes killed at random moments during key changes, key
// drops, copies, copies onto an existing table, renames and deletes. After
// every kill each table there opens without a rebuild result (no 7 or 8)
// and with every record whole, and once the next operation on a table has
// run no temporary file is left beside it. With the tables on the server
// (where a kill ends the client's connection, and the server rolls back
// its transaction) the catalog lists no table beside those that exist.
//
// ZAMTABLE_MISHAP_ROUNDS sets the number of kills per operation (default
// 100) and ZAMTABLE_TEST_SEED replays a run's draws; which instant a kill
// meets still depends on the machine's timing.
#include <chrono>
#include <thread>

#include "mishap_support.h"
#include "server_catalog.h"

namespace mishaps {
namespace {

using engine_test::PeerState;
namespace ops = engine_test::ops;

constexpr int32_t kRecords = 60;

struct Tables {
  std::string table;    // the keyed table every operation starts from
  std::string copy;     // the destination of copies
  std::string renamed;  // the other name of a table being renamed
  std::string doomed;   // a table being deleted
};

using Step = int16_t (*)(const Tables &, int round);

struct KillCase {
  const char *name;
  Step prepare;  // brings the tables to where the operation starts
  Step run;      // the operation that is killed
  Step next;     // the next operation on the tables after a kill
};

bool exists(const std::string &name) {
  int16_t flag = 0;
  return te_table_exists(name.c_str(), &flag) == 0 && flag == 1;
}

int16_t nothing(const Tables &, int) {
  return 0;
}

// The table of the rename cases: under whichever name it stands now.
const std::string &currentName(const Tables &t) {
  return exists(t.table) ? t.table : t.renamed;
}

int16_t changeKey(const Tables &t, int round) {
  static const int16_t fields[] = {1, 2};
  return te_index_add(t.table.c_str(), round % 2 ? 1 : 2, fields, TE_INDEX_PRIMARY);
}

int16_t addKey(const Tables &t, int) {
  static const int16_t field = 1;
  return te_index_add(t.table.c_str(), 1, &field, TE_INDEX_PRIMARY);
}

int16_t dropKey(const Tables &t, int) {
  return te_index_drop(t.table.c_str(), 0);
}

int16_t removeCopy(const Tables &t, int) {
  return exists(t.copy) ? te_table_delete(t.copy.c_str()) : 0;
}

int16_t copyTable(const Tables &t, int) {
  return te_table_copy(t.table.c_str(), t.copy.c_str());
}

int16_t ensureCopy(const Tables &t, int round) {
  return exists(t.copy) ? 0 : copyTable(t, round);
}

int16_t renameTable(const Tables &t, int) {
  const std::string &from = currentName(t);
  const std::string &to = from == t.table ? t.renamed : t.table;
  return te_table_rename(from.c_str(), to.c_str());
}

int16_t ensureDoomed(const Tables &t, int) {
  return exists(t.doomed) ? 0 : te_table_copy(currentName(t).c_str(), t.doomed.c_str());
}

int16_t deleteDoomed(const Tables &t, int) {
  return te_table_delete(t.doomed.c_str());
}

// Opens `name` and checks that every record is whole: 0, or the failing
// step's reply.
Reply checkTable(const std::string &name) {
  PeerState state{name};
  Reply reply = ops::openTable(state, 0);
  if (reply.code != 0) return reply;
  Reply count = ops::recordCount(state, 0);
  if (count.code == 0 && count.value != kRecords) {
    count.code = 1;
    engine_test::setText(count, name + " holds " + std::to_string(count.value) + " records");
  }
  reply = count.code != 0 ? count : ops::checkEveryRecord(state, 0);
  int16_t closed = te_table_close(state.table);
  if (reply.code == 0 && closed != 0) return engine_test::failed("te_table_close", closed);
  return reply;
}

class Kills : public ::testing::TestWithParam<KillCase> {
 protected:
  void SetUp() override {
    // A tmpfs of its own when it can be mounted: syncs cost nothing there,
    // so more kills fit in the same time.
    if (!scratch_.mounted()) folder_ = dir_.path();
    tables_ =
        Tables{folder_ + "/people", folder_ + "/copy", folder_ + "/renamed", folder_ + "/doomed"};
    Reply made = inSession([&] { return makeTable(tables_.table, kRecords); });
    ASSERT_EQ(made.code, 0) << made.text;
  }

  // Runs the case's operation in a child killed `delay` after it starts
  // (never, when negative); gives how long the operation took when it was
  // not killed.
  std::chrono::microseconds runKilled(int round, std::chrono::microseconds delay) {
    const KillCase &kase = GetParam();
    ChildProcess child([&](Channel &channel) {
      if (te_session_start("doomed", TE_SHARE_SHARED) != 0) return 1;
      channel.send(Reply{0});
      auto start = std::chrono::steady_clock::now();
      Reply done{kase.run(tables_, round)};
      done.value = int32_t(std::chrono::duration_cast<std::chrono::microseconds>(
                               std::chrono::steady_clock::now() - start)
                               .count());
      te_session_end();
      channel.send(done);
      return 0;
    });
    Reply ready;
    EXPECT_EQ(child.channel().receive(ready, kReplyTimeout), Received::kMessage);
    if (delay.count() >= 0) {
      std::this_thread::sleep_for(delay);
      child.kill();
      return delay;
    }
    Reply done;
    EXPECT_EQ(child.channel().receive(done, kReplyTimeout), Received::kMessage);
    EXPECT_EQ(done.code, 0) << "the operation failed without a kill";
    EXPECT_EQ(child.finish(), 0);
    return std::chrono::microseconds(done.value);
  }

  // After a kill: every table there opens without a rebuild result and
  // whole, the next operation runs, and no temporary file is left; then
  // the tables are brought to where the next round starts.
  void checkAfterKill(int round) {
    const KillCase &kase = GetParam();
    Reply checked = inSession([&]() -> Reply {
      for (const std::string *name : {&tables_.table, &tables_.renamed, &tables_.doomed}) {
        if (!exists(*name)) continue;
        Reply whole = checkTable(*name);
        if (whole.code != 0) return whole;
      }
      if (!exists(tables_.table) && !exists(tables_.renamed))
        return engine_test::failed("finding the table under either name", 1);
      if (int16_t code = kase.next(tables_, round))
        return engine_test::failed("the next step", code);
      if (exists(tables_.copy)) {
        Reply whole = checkTable(tables_.copy);
        if (whole.code != 0) return whole;
      }
      Reply whole{0};
      for (const std::string *name :
           {&tables_.table, &tables_.renamed, &tables_.doomed, &tables_.copy})
        whole.value += exists(*name);
      return whole;
    });
    EXPECT_EQ(checked.code, 0) << "round " << round << ": " << checked.text;
    std::set<std::string> left = temporaryFiles(folder_);
    EXPECT_TRUE(left.empty()) << "round " << round << ": " << *left.begin() << " was left";
    // On the server a killed operation leaves no table in the catalog
    // beside those that exist (its transaction ended with its connection).
    if (zt::testing::testsOnServer()) {
      EXPECT_EQ(zt::testing::serverTableNames().size(), size_t(checked.value)) << "round " << round;
    }
    Reply prepared = inSession([&] { return Reply{kase.prepare(tables_, round + 1)}; });
    EXPECT_EQ(prepared.code, 0) << "preparing round " << round + 1;
  }

  zt::testing::TempDir dir_;
  ScratchMount scratch_{"64m"};
  std::string folder_ = scratch_.path();
  Tables tables_;
};

TEST_P(Kills, EveryTableOpensWholeAndNoTemporaryFileStays) {
  const KillCase &kase = GetParam();
  std::mt19937 random(runSeed());
  uint32_t rounds = numberFromEnvironment("ZAMTABLE_MISHAP_ROUNDS", 100);
  Reply prepared = inSession([&] { return Reply{kase.prepare(tables_, 0)}; });
  ASSERT_EQ(prepared.code, 0);
  // How long the operation takes here, so that kills fall all through it.
  std::chrono::microseconds span = runKilled(0, std::chrono::microseconds(-1));
  ASSERT_NO_FATAL_FAILURE(checkAfterKill(0));
  std::uniform_int_distribution<int64_t> instant(0, span.count() * 3 / 2 + 100);
  for (uint32_t round = 1; round <= rounds && !HasFailure(); ++round) {
    runKilled(int(round), std::chrono::microseconds(instant(random)));
    checkAfterKill(int(round));
  }
}

INSTANTIATE_TEST_SUITE_P(Mishaps, Kills,
                         ::testing::Values(KillCase{"key_change", nothing, changeKey, nothing},
                                           KillCase{"key_drop", addKey, dropKey, nothing},
                                           KillCase{"copy", removeCopy, copyTable, ensureCopy},
                                           KillCase{"copy_over", ensureCopy, copyTable, nothing},
                                           KillCase{"rename", nothing, renameTable, nothing},
                                           KillCase{"delete", ensureDoomed, deleteDoomed, nothing}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mishaps
