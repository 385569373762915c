// multi_lifecycle_race_test.cc: a table deleted, renamed, copied over or
// re-indexed by one process while others open it, add records and close
// it, round after round. No add reported done is lost (or lands in a file
// that goes); a claim on the table finds it open (83) or happens with
// nobody inside; opens that lose the race fail with a clear result. And an
// open that meets a claim waits for it and finds the files as it left them.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "engine_test_support.h"
#include "lock_bytes.h"
#include "server_database.h"
#include "server_tables.h"
#include "table_paths.h"
#include "test_server.h"

namespace engine_test {
namespace {

// The changer goes on until it has changed the table this many times (it
// gives up, a failure, after kGiveUp); then the race ends.
constexpr int kChanges = 12;
constexpr Milliseconds kGiveUp{120000};
// Writers pause between rounds, so that the table is now and then closed
// by all of them at once.
constexpr Milliseconds kWriterPause{15};
constexpr int kWriters = 3;
constexpr int kAddsPerRound = 5;
constexpr int32_t kMarkerKey = 0;  // its Count is the table's generation

int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool exists(const std::string &path) {
  return ::access(path.c_str(), F_OK) == 0;
}

// What a process notes while the race runs, one line each, in a file of
// its own:
//   A <generation> <key> <ns>    an add reported done at that time
//   D <generation> <ns>          that generation's file went (delete, copy)
//   F <what> <code>              a result that must never come
class RaceLog {
 public:
  explicit RaceLog(const std::string &path) : file_(std::fopen(path.c_str(), "w")) {}
  ~RaceLog() {
    if (file_) std::fclose(file_);
  }
  RaceLog(const RaceLog &) = delete;
  RaceLog &operator=(const RaceLog &) = delete;
  void added(int32_t generation, int32_t key) {
    std::fprintf(file_, "A %d %d %lld\n", generation, key, (long long)nowNs());
  }
  void gone(int32_t generation) {
    std::fprintf(file_, "D %d %lld\n", generation, (long long)nowNs());
  }
  void fault(const std::string &what, int code) {
    std::fprintf(file_, "F %s %d\n", what.c_str(), code);
  }

 private:
  FILE *file_;
};

// Makes table `name` (the test table) holding the marker of `generation`.
int16_t makeTable(const std::string &name, int32_t generation) {
  PeerState s{name};
  Reply step = ops::createTable(s, 0);
  if (step.code == 0) step = ops::openTable(s, 0);
  if (step.code == 0) step = ops::addRecord(s, kMarkerKey);
  if (step.code == 0) step = ops::gotoKey(s, kMarkerKey);
  if (step.code == 0) step = Reply{te_put_number(s.buffer, kCount, generation)};
  if (step.code == 0) step = Reply{te_record_replace(s.table, s.buffer)};
  if (s.table) te_table_close(s.table);
  return step.code;
}

// A writer: opens the table, reads its generation, adds kAddsPerRound
// records with keys of its own, closes it, pauses a moment; until the stop
// sign appears. An open may lose the race to a claim (120 the table is
// gone, 83 claimed for the whole lock wait); nothing else may fail.
int writeRounds(const std::string &table, int writer, const std::string &stopSign) {
  if (te_session_start(("writer" + std::to_string(writer)).c_str(), TE_SHARE_SHARED) != 0)
    return 10;
  RaceLog log(table + ".log" + std::to_string(writer));
  int32_t next = (writer + 1) * 1000000;
  while (!exists(stopSign)) {
    PeerState s{table};
    int16_t code = te_table_open(table.c_str(), &s.table, 0, 0);
    if (code == 0) code = te_buffer_open(s.table, &s.buffer);
    if (code != 0) {
      if (code != 120 && code != 83) log.fault(s.table ? "buffer-open" : "open", code);
      std::this_thread::sleep_for(Milliseconds{1});
      continue;
    }
    Reply generation = ops::gotoKey(s, kMarkerKey);
    if (generation.code == 0) generation = ops::readCount(s, 0);
    if (generation.code != 0) log.fault("reading-the-generation", generation.code);
    for (int i = 0; i < kAddsPerRound && generation.code == 0; ++i) {
      Reply added = ops::addRecord(s, next);
      if (added.code != 0) {
        log.fault("add", added.code);
        break;
      }
      log.added(generation.value, next++);
    }
    if ((code = te_table_close(s.table)) != 0) log.fault("close", code);
    std::this_thread::sleep_for(kWriterPause);
  }
  return te_session_end() == 0 ? 0 : 11;
}

// Sets the generation marker of the (closed) table `name`.
int16_t setGeneration(const std::string &name, int32_t generation) {
  PeerState s{name};
  Reply step = ops::openTable(s, 0);
  if (step.code == 0) step = ops::gotoKey(s, kMarkerKey);
  if (step.code == 0) step = Reply{te_record_get(s.table, s.buffer)};
  if (step.code == 0) step = Reply{te_put_number(s.buffer, kCount, generation)};
  if (step.code == 0) step = Reply{te_record_replace(s.table, s.buffer)};
  if (s.table) te_table_close(s.table);
  return step.code;
}

enum class Change { Delete, Rename, CopyOver, IndexAdd };

struct RaceCase {
  const char *name;
  Change change;
};

// One try of the change on `table`: 0 done, 83 the table was open; the
// generation advances when the table's file was replaced.
int16_t changeOnce(Change change, const std::string &table, int32_t &generation, RaceLog &log) {
  static const int16_t secondary[] = {kTwice};
  switch (change) {
    case Change::Delete: {
      int16_t code = te_table_delete(table.c_str());
      if (code != 0) return code;
      log.gone(generation++);
      // The next generation is built aside and moved in whole.
      std::string building = table + "-next";
      if (int16_t made = makeTable(building, generation)) log.fault("making-the-next", made);
      if (int16_t moved = te_table_rename(building.c_str(), table.c_str()))
        log.fault("moving-the-next-in", moved);
      return 0;
    }
    case Change::Rename: {
      std::string aside = table + "-aside";
      int16_t code = te_table_rename(table.c_str(), aside.c_str());
      if (code != 0) return code;
      if (int16_t back = te_table_rename(aside.c_str(), table.c_str()))
        log.fault("renaming-back", back);
      return 0;
    }
    case Change::CopyOver: {
      std::string source = table + "-source";
      if (int16_t set = setGeneration(source, generation + 1)) log.fault("setting-the-source", set);
      int16_t code = te_table_copy(source.c_str(), table.c_str());
      if (code == 0) log.gone(generation++);
      return code;
    }
    case Change::IndexAdd:
      return te_index_add(table.c_str(), 1, secondary, TE_INDEX_SECONDARY);
  }
  return -1;
}

// The changer: tries the change again and again until it has made it
// kChanges times, and then puts up the stop sign.
int changeRounds(Change change, const std::string &table, const std::string &stopSign) {
  if (te_session_start("changer", TE_SHARE_SHARED) != 0) return 10;
  RaceLog log(table + ".logchanger");
  int32_t generation = 1;
  if (change == Change::CopyOver) {
    if (int16_t made = makeTable(table + "-source", generation))
      log.fault("making-the-source", made);
  }
  int changes = 0;
  for (auto end = std::chrono::steady_clock::now() + kGiveUp; changes < kChanges;) {
    if (std::chrono::steady_clock::now() >= end) {
      log.fault("never-found-the-table-closed-that-often", changes);
      break;
    }
    int16_t code = changeOnce(change, table, generation, log);
    if (code == 0) ++changes;
    if (code != 0 && code != 83) log.fault("change", code);
  }
  { std::ofstream(stopSign) << "stop"; }
  return te_session_end() == 0 ? 0 : 11;
}

// Writes every key of the table, one a line, to NAME.keys. Value: how many.
Reply dumpKeys(PeerState &s, int32_t) {
  std::ofstream out(s.tableName + ".keys");
  Reply counted = ops::recordCount(s, 0);
  for (int32_t n = 1; n <= counted.value && counted.code == 0; ++n) {
    Reply key = ops::gotoNumber(s, n);
    if (key.code == 0) key = ops::readKey(s, 0);
    if (key.code != 0) return failed("reading record " + std::to_string(n), key.code);
    out << key.value << "\n";
  }
  return counted;
}

struct RaceRecord {
  std::multimap<int32_t, std::pair<int32_t, int64_t>> adds;  // generation -> key, ns
  std::map<int32_t, int64_t> gone;                           // generation -> ns
  std::vector<std::string> faults;
};

void readLog(const std::string &path, RaceRecord &record) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    char kind = 0;
    fields >> kind;
    int32_t generation = 0, key = 0;
    long long ns = 0;
    if (kind == 'A' && fields >> generation >> key >> ns)
      record.adds.emplace(generation, std::pair{key, ns});
    if (kind == 'D' && fields >> generation >> ns) record.gone[generation] = ns;
    if (kind == 'F') record.faults.push_back(path + ": " + line);
  }
}

class MultiLifecycleRace : public EngineProcessTest,
                           public ::testing::WithParamInterface<RaceCase> {
 protected:
  void SetUp() override {
    Peer setup("setup", table());
    ASSERT_EQ(
        setup.call([](PeerState &s, int32_t) { return Reply{makeTable(s.tableName, 1)}; }).code, 0);
  }
};

TEST_P(MultiLifecycleRace, NoAddReportedDoneIsLost) {
  const Change change = GetParam().change;
  const std::string stopSign = table() + ".stop";
  std::vector<std::unique_ptr<ChildProcess>> racers;
  for (int w = 0; w < kWriters; ++w)
    racers.push_back(std::make_unique<ChildProcess>(
        [&, w](Channel &) { return writeRounds(table(), w, stopSign); }));
  ChildProcess changer([&](Channel &) { return changeRounds(change, table(), stopSign); });
  EXPECT_EQ(changer.finish(kGiveUp + kReplyTimeout), 0);
  for (auto &racer : racers) EXPECT_EQ(racer->finish(), 0);

  RaceRecord record;
  for (int w = 0; w < kWriters; ++w) readLog(table() + ".log" + std::to_string(w), record);
  readLog(table() + ".logchanger", record);
  for (const std::string &fault : record.faults) ADD_FAILURE() << fault;

  Peer checker("checker", table());
  ASSERT_EQ(checker.call(ops::openTable).code, 0);
  Reply finalGeneration = checker.call(ops::gotoKey, kMarkerKey);
  ASSERT_EQ(finalGeneration.code, 0);
  finalGeneration = checker.call(ops::readCount);
  Reply dumped = checker.call(dumpKeys);
  ASSERT_EQ(dumped.code, 0) << dumped.text;
  std::set<int32_t> stored;
  std::ifstream keys(table() + ".keys");
  for (int32_t key = 0; keys >> key;) stored.insert(key);

  // Adds to the table as it stands now are all there; an add to a file that
  // went was reported done before the file went.
  for (const auto &[generation, add] : record.adds) {
    if (generation == finalGeneration.value)
      EXPECT_TRUE(stored.count(add.first)) << "add of key " << add.first << " lost";
    else if (record.gone.count(generation))
      EXPECT_LT(add.second, record.gone[generation])
          << "key " << add.first << " was added to generation " << generation
          << " after its file went";
    else
      ADD_FAILURE() << "key " << add.first << " went to generation " << generation
                    << ", which never existed";
  }
  if (change == Change::Rename || change == Change::IndexAdd) {
    EXPECT_EQ(stored.size(), record.adds.size() + 1) << "records that nobody added";
  }
}

INSTANTIATE_TEST_SUITE_P(Changes, MultiLifecycleRace,
                         ::testing::Values(RaceCase{"Delete", Change::Delete},
                                           RaceCase{"Rename", Change::Rename},
                                           RaceCase{"CopyOver", Change::CopyOver},
                                           RaceCase{"IndexAdd", Change::IndexAdd}),
                         [](const ::testing::TestParamInfo<RaceCase> &info) {
                           return std::string(info.param.name);
                         });

// How a claim that an open meets ends, and what the open then gives.
struct ClaimCase {
  const char *name;
  const char *lockWaitMs;  // the opening session's lock wait
  bool movesTheTableAway;  // the claim takes the table's files away
  bool released;           // the claim ends before the open gives up
  int16_t opened;          // the open's result
};

class MultiLifecycleClaim : public EngineProcessTest,
                            public ::testing::WithParamInterface<ClaimCase> {
 protected:
  void SetUp() override { createTable({1, 2}); }
  void TearDown() override { ::unsetenv("TABENGINE_LOCK_WAIT_MS"); }
};

TEST_P(MultiLifecycleClaim, AnOpenWaitsForAClaimAndFindsTheFilesAsItLeftThem) {
  const ClaimCase &c = GetParam();
  ::setenv("TABENGINE_LOCK_WAIT_MS", c.lockWaitMs, 1);
  Peer opener("opener", table());
  // Then this process claims the table as a delete would (after the fork,
  // so that the claim is its own alone).
  int claim = ::open((table() + ".lck").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(claim, 0);
  struct flock life {};
  life.l_type = F_WRLCK;
  life.l_whence = SEEK_SET;
  life.l_start = te::kLifeByte;
  life.l_len = 1;
  ASSERT_EQ(::fcntl(claim, F_OFD_SETLK, &life), 0);
  opener.post(ops::openTable);
  if (c.released) {
    EXPECT_FALSE(opener.reply(Milliseconds{100})) << "the open went through a claim";
    if (c.movesTheTableAway) {
      ASSERT_EQ(::rename((table() + ".db").c_str(), (table() + "-moved.db").c_str()), 0);
      ::unlink((table() + ".lck").c_str());
    }
    ::close(claim);
  }
  std::optional<Reply> opened = opener.reply();
  if (!c.released) ::close(claim);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->code, c.opened) << opened->text;
}

INSTANTIATE_TEST_SUITE_P(
    Claims, MultiLifecycleClaim,
    ::testing::Values(ClaimCase{"EndsLeavingTheTable", "60000", false, true, 0},
                      ClaimCase{"EndsTakingTheTableAway", "60000", true, true, 120},
                      ClaimCase{"OutlastsTheLockWait", "300", false, false, 83}),
    [](const ::testing::TestParamInfo<ClaimCase> &info) { return std::string(info.param.name); });

// On the server a change by name claims the table in its transaction (its
// Claim and Open keys): an open that meets the claim waits for it and goes
// ahead when it ends, or, when the claim outlasts the lock wait, fails
// with 83 ("in use") as it does on files, never with 10, which says that
// another session uses the table alone.
struct ServerClaimCase {
  const char *name;
  const char *lockWaitMs;  // the opening session's lock wait
  bool released;           // the claim ends before the open gives up
  int16_t opened;          // the open's result
};

class MultiLifecycleServerClaim : public EngineProcessTest,
                                  public ::testing::WithParamInterface<ServerClaimCase> {
 protected:
  void SetUp() override {
    if (!zt::testing::testsOnServer())
      GTEST_SKIP() << "a claim on the server; MultiLifecycleClaim covers table files";
    createTable({1, 2});
  }
  void TearDown() override { ::unsetenv("TABENGINE_LOCK_WAIT_MS"); }
};

TEST_P(MultiLifecycleServerClaim, AnOpenWaitsForAClaimAndFailsWith83WhenItOutlastsTheWait) {
  const ServerClaimCase &c = GetParam();
  ::setenv("TABENGINE_LOCK_WAIT_MS", c.lockWaitMs, 1);
  Peer opener("opener", table());
  std::unique_ptr<te::TableDatabase> claimer =
      te::openServerDatabase(std::getenv("TABENGINE_SERVER"));
  claimer->execute("BEGIN");
  std::optional<int32_t> number =
      te::serverTableNumber(*claimer, te::serverTableName(table().c_str()));
  ASSERT_TRUE(number);
  ASSERT_EQ(te::takeTableOffline(*claimer, *number, Milliseconds{1000}), 0);
  opener.post(ops::openTable);
  if (c.released) {
    EXPECT_FALSE(opener.reply(Milliseconds{100})) << "the open went through a claim";
    claimer->execute("ROLLBACK");
  }
  std::optional<Reply> opened = opener.reply();
  if (!c.released) claimer->execute("ROLLBACK");
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->code, c.opened) << opened->text;
}

INSTANTIATE_TEST_SUITE_P(Claims, MultiLifecycleServerClaim,
                         ::testing::Values(ServerClaimCase{"EndsLeavingTheTable", "60000", true, 0},
                                           ServerClaimCase{"OutlastsTheLockWait", "300", false,
                                                           83}),
                         [](const ::testing::TestParamInfo<ServerClaimCase> &info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace engine_test
