// stress_kill_test.cc: eight processes increment a few shared counters
// through the typical request (locked read, locked write) while the test
// kills one of them now and then and starts a replacement that carries on.
//
// The accounting is exact under kills: each record holds its counter and
// one tally per writer slot, both raised by the same write. A replacement
// first reads its slot's tallies (only its slot's processes write them, one
// at a time), so the test learns how many writes the killed process really
// made: the ones it reported, or one more when it died between its write
// and its report. At the end every counter equals the sum of its tallies,
// every slot made exactly its share, no lock is left and the table is
// sound (table_integrity.h).
//
// A lock that is never released (a dead process's lock that still counts,
// say) stalls the writers, which try refused requests again and again: the
// test fails once no increment has been reported for kLongestStall. The
// run's seed is printed; ZAMTABLE_TEST_SEED replays it (test_seed.h).
#include <poll.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "child_process.h"
#include "library_fixture.h"
#include "record_image.h"
#include "server_sessions.h"
#include "stress_support.h"
#include "table_definition.h"
#include "table_integrity.h"
#include "test_seed.h"
#include "zamtable.h"

namespace zt::testing {
namespace {

constexpr int kSlots = 8;
constexpr int kIncrementsPerSlot = 1000;
constexpr int kRecords = 3;
// The kills: one every kMinKillGapMs..kMaxKillGapMs while any slot works.
constexpr int kMinKillGapMs = 40;
constexpr int kMaxKillGapMs = 160;
// The longest the writers may go without an increment between them: far
// beyond any lock a live writer holds, even on a loaded machine.
constexpr std::chrono::seconds kLongestStall{60};

constexpr char kTableName[] = "COUNTERS";
// Report kinds: the slot's tally sum at a process's start, one success.
constexpr char kBaseline = 'B';
constexpr char kIncremented = 'S';

// COUNTERS: KEY (S, the primary key), COUNT (N), then one tally (N) per
// writer slot, SLOT1..SLOT8.
// The fields, in order.
std::vector<std::pair<std::string, std::string>> counterFields() {
  std::vector<std::pair<std::string, std::string>> fields = {{"KEY", "S"}, {"COUNT", "N"}};
  for (int slot = 0; slot < kSlots; ++slot)
    fields.emplace_back("SLOT" + std::to_string(slot + 1), "N");
  return fields;
}

struct CountersDefinition : TableDefinition {
  CountersDefinition() : TableDefinition(counterFields(), {1}) {}
  Image image() const { return Image(recordLayout(definition.fieldTypes, definition.fieldCount)); }
};

constexpr int kKeyField = 1;
constexpr int kCountField = 2;
constexpr int slotField(int slot) {
  return 3 + slot;
}

DbTable closedCounters(int8_t openMode) {
  DbTable table{};
  std::strcpy(table.name, kTableName);
  table.openMode = openMode;
  return table;
}

// A failure in a writer process: its text on standard error, exit code 1.
int writerFailed(const char *step, const char *text) {
  std::fprintf(stderr, "writer: %s: %s (%d)\n", step, text ? text : "?", PDXNOERROR());
  return 1;
}

// Sleeps a random 2 to 10 ms before a request is tried again, so the
// processes a lock turned away do not all come back at once.
void pauseAfterRefusal(std::mt19937 &random) {
  ::usleep(std::uniform_int_distribution<useconds_t>(2000, 10000)(random));
}

// One locked read-modify-write of a random record: COUNT and the slot's
// tally both one higher. Tries again while another user's lock stands in
// the way. Null, or the failure text.
const char *incrementOnce(DbTable &table, Image &record, int slot, std::mt19937 &random) {
  std::uniform_int_distribution<int32_t> pick(1, kRecords);
  for (;;) {
    const char *failure = PDXREAD(&table, pick(random), record.data(), PDX_READ_LOCK, 0);
    if (!failure) break;
    if (!refusedForLock()) return failure;
    pauseAfterRefusal(random);
  }
  record.setNumber(kCountField, record.number(kCountField) + 1);
  record.setNumber(slotField(slot), record.number(slotField(slot)) + 1);
  for (;;) {
    const char *failure = PDXWRITE(&table, 0, record.data());
    if (!failure) return nullptr;
    if (!refusedForLock()) return failure;
    pauseAfterRefusal(random);
  }
}

// The client name of the writer processes of `slot`.
std::string writerClient(int slot) {
  return "WRITER" + std::to_string(slot + 1);
}

// A writer process of `slot`, drawing from `seed`: reports the slot's
// tally sum as it finds it, then makes the increments the slot still owes,
// reporting each.
int runWriter(int slot, uint32_t seed, int reportFd) {
  std::mt19937 random(seed);
  CountersDefinition counters;
  Image record = counters.image();
  DbTable table = closedCounters(2);
  const std::string client = writerClient(slot);
  if (const char *failure = startMultiUser(client.c_str())) return writerFailed("start", failure);
  if (const char *failure = PDXOPEN(&table, &counters.definition, 0))
    return writerFailed("open", failure);
  int32_t made = 0;
  for (int32_t number = 1; number <= kRecords; ++number) {
    if (const char *failure = PDXREAD(&table, number, record.data(), 0, 0))
      return writerFailed("baseline read", failure);
    made += static_cast<int32_t>(record.number(slotField(slot)));
  }
  if (!sendReport(reportFd, kBaseline, made)) return 2;
  for (; made < kIncrementsPerSlot; ++made) {
    if (const char *failure = incrementOnce(table, record, slot, random))
      return writerFailed("increment", failure);
    if (!sendReport(reportFd, kIncremented, 0)) return 2;
  }
  if (const char *failure = PDXCLOSE(&table)) return writerFailed("close", failure);
  if (const char *failure = PDXSTOP()) return writerFailed("stop", failure);
  return 0;
}

// What the test knows of one writer slot. `low`..`high` bound the writes
// the slot has made before its running process started; the process's
// baseline report must fall inside and then fixes them.
struct Slot {
  std::unique_ptr<ChildProcess> process;
  std::string pending;  // report bytes not yet taken
  bool sawBaseline = false;
  int32_t low = 0, high = 0;
  int32_t baseline = 0;
  int32_t reported = 0;  // successes the running process reported
  bool finished = false;
};

class StressKillTest : public LibraryTest {
 protected:
  void SetUp() override {
    // A short lock wait: a refused request is tried again by the writer.
    ::setenv("TABENGINE_LOCK_WAIT_MS", "200", 1);
    createCounters();
  }
  void TearDown() override {
    slots_ = {};
    ::unsetenv("TABENGINE_LOCK_WAIT_MS");
  }

  // COUNTERS with kRecords records of zeros, made in a session that has
  // ended before any writer is forked.
  void createCounters() {
    ASSERT_STREQ(startMultiUser("CREATOR"), nullptr);
    DbTable table = closedCounters(1);
    ASSERT_STREQ(PDXOPEN(&table, &counters_.definition, 0), nullptr);
    Image record = counters_.image();
    for (int key = 1; key <= kRecords; ++key) {
      record.setShort(kKeyField, static_cast<int16_t>(key));
      for (int field = kCountField; field <= slotField(kSlots - 1); ++field)
        record.setNumber(field, 0);
      ASSERT_STREQ(PDXWRITE(&table, PDX_NEW_RECORD, record.data()), nullptr);
    }
    ASSERT_STREQ(PDXCLOSE(&table), nullptr);
    ASSERT_STREQ(PDXSTOP(), nullptr);
  }

  void startWriter(int slot) {
    Slot &s = slots_[slot];
    s.pending.clear();
    s.sawBaseline = false;
    s.reported = 0;
    const uint32_t seed = random_();
    s.process =
        std::make_unique<ChildProcess>([slot, seed](int fd) { return runWriter(slot, seed, fd); });
  }

  // Takes the reports that have arrived from the slot's process.
  void takeSlotReports(int slot) {
    Slot &s = slots_[slot];
    takeReports(s.pending, [&](char kind, int32_t value) {
      if (kind == kBaseline) {
        EXPECT_FALSE(s.sawBaseline) << "slot " << slot;
        EXPECT_GE(value, s.low) << "slot " << slot << ": writes lost";
        EXPECT_LE(value, s.high) << "slot " << slot << ": writes made twice";
        if (value > s.low) ++oneMoreThanReported_;
        s.sawBaseline = true;
        s.baseline = s.low = s.high = value;
      } else {
        EXPECT_EQ(kind, kIncremented);
        EXPECT_TRUE(s.sawBaseline) << "slot " << slot << ": success before baseline";
        ++s.reported;
        ++reportedTotal_;
        lastIncrement_ = std::chrono::steady_clock::now();
      }
    });
  }

  // Reads what the slot's process sent; once it ended on its own, checks
  // that it ended well and made all the slot still owed.
  void serviceSlot(int slot) {
    Slot &s = slots_[slot];
    if (s.process->collect(s.pending)) {
      takeSlotReports(slot);
      return;
    }
    takeSlotReports(slot);
    EXPECT_EQ(s.process->wait(), 0) << "slot " << slot;
    EXPECT_TRUE(s.sawBaseline) << "slot " << slot;
    EXPECT_EQ(s.baseline + s.reported, kIncrementsPerSlot) << "slot " << slot;
    s.process.reset();
    s.finished = true;
  }

  // Kills the slot's process and starts its replacement. The writes made
  // so far lie between baseline + reported and one more (the killed one may
  // have written without reporting); a process killed before its baseline
  // report made none and leaves the bounds as they were.
  void killAndReplace(int slot) {
    Slot &s = slots_[slot];
    s.process->kill();
    s.process->drain(s.pending);
    // On the server a write the killed process had sent may still commit
    // until the server has ended its session: the replacement's baseline
    // comes after that.
    EXPECT_TRUE(awaitClientGoneFromServer(writerClient(slot))) << "slot " << slot;
    takeSlotReports(slot);
    if (s.sawBaseline) {
      s.low = s.baseline + s.reported;
      s.high = s.low < kIncrementsPerSlot ? s.low + 1 : s.low;
    }
    ++kills_;
    startWriter(slot);
  }

  // Runs the eight slots to the end, killing a random running process
  // every now and then. Fails when the writers stall.
  void runWithKills() {
    std::mt19937 &random = random_;
    std::uniform_int_distribution<int> gap(kMinKillGapMs, kMaxKillGapMs);
    for (int slot = 0; slot < kSlots; ++slot) startWriter(slot);
    lastIncrement_ = std::chrono::steady_clock::now();
    auto nextKill = std::chrono::steady_clock::now() + std::chrono::milliseconds(gap(random));
    for (;;) {
      std::vector<pollfd> waiting;
      std::vector<int> waitingSlots;
      for (int slot = 0; slot < kSlots; ++slot)
        if (!slots_[slot].finished) {
          waiting.push_back(pollfd{slots_[slot].process->reportFd(), POLLIN, 0});
          waitingSlots.push_back(slot);
        }
      if (waiting.empty() || ::testing::Test::HasFailure()) return;
      if (std::chrono::steady_clock::now() - lastIncrement_ > kLongestStall) {
        ADD_FAILURE() << "no increment for " << kLongestStall.count() << " s after "
                      << reportedTotal_ << " of " << kSlots * kIncrementsPerSlot
                      << ": a lock is never released";
        return;
      }
      ::poll(waiting.data(), waiting.size(), 10);
      for (size_t i = 0; i < waiting.size(); ++i)
        if (waiting[i].revents) serviceSlot(waitingSlots[i]);
      if (std::chrono::steady_clock::now() < nextKill) continue;
      std::vector<int> running;
      for (int slot = 0; slot < kSlots; ++slot)
        if (!slots_[slot].finished) running.push_back(slot);
      if (!running.empty())
        killAndReplace(
            running[std::uniform_int_distribution<size_t>(0, running.size() - 1)(random)]);
      nextKill = std::chrono::steady_clock::now() + std::chrono::milliseconds(gap(random));
    }
  }

  CountersDefinition counters_;
  std::mt19937 random_{testSeed()};  // the test's draws and each writer's seed
  std::array<Slot, kSlots> slots_;
  std::chrono::steady_clock::time_point lastIncrement_;
  int kills_ = 0;
  int reportedTotal_ = 0;
  int oneMoreThanReported_ = 0;  // killed between a write and its report
};

TEST_F(StressKillTest, CountersMatchTheReportedIncrementsDespiteKills) {
  runWithKills();
  ASSERT_FALSE(HasFailure());
  EXPECT_GT(kills_, 0);
  EXPECT_EQ(reportedTotal_ + oneMoreThanReported_, kSlots * kIncrementsPerSlot);

  ASSERT_STREQ(startMultiUser("CHECKER"), nullptr);
  DbTable table = closedCounters(2);
  ASSERT_STREQ(PDXOPEN(&table, &counters_.definition, 0), nullptr);
  Image record = counters_.image();
  std::array<double, kSlots> slotSums{};
  double countSum = 0;
  for (int32_t number = 1; number <= kRecords; ++number) {
    ASSERT_STREQ(PDXREAD(&table, number, record.data(), 0, 0), nullptr);
    double tallies = 0;
    for (int slot = 0; slot < kSlots; ++slot) {
      tallies += record.number(slotField(slot));
      slotSums[slot] += record.number(slotField(slot));
    }
    EXPECT_EQ(record.number(kCountField), tallies) << "record " << number;
    countSum += record.number(kCountField);
  }
  EXPECT_EQ(countSum, kSlots * kIncrementsPerSlot);
  for (int slot = 0; slot < kSlots; ++slot)
    EXPECT_EQ(slotSums[slot], kIncrementsPerSlot) << "slot " << slot;
  expectNoLockLeft(table, record.data(), kRecords);
  ASSERT_STREQ(PDXCLOSE(&table), nullptr);
  ASSERT_STREQ(PDXSTOP(), nullptr);
  EXPECT_EQ(tableIntegrityInOwnSession(kTableName), "ok");
  std::printf("kills: %d, killed between a write and its report: %d\n", kills_,
              oneMoreThanReported_);
}

}  // namespace
}  // namespace zt::testing
