// crash_soak_test.cc: a hundred rounds of a writer process killed at a
// random moment while it adds records and updates them under record
// locks; after each kill the table is reopened and every record checked.
//
// A killed writer may have made one write it did not live to report, so
// after each round the table holds what the writer reported, or that and
// one more add or one more update. Every record's fields are written
// together, so each must agree with itself; the table must be sound
// (table_integrity.h), and no lock of the dead writer may stand in
// anyone's way. The
// run's seed is printed; ZAMTABLE_TEST_SEED replays it (test_seed.h).
#include <unistd.h>

#include <cstdio>
#include <cstring>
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

constexpr int kRounds = 100;
// A writer lives a random 0..kMaxLifeMs to its kill, from its fork in odd
// rounds (so that some die while they start or open the table) and from
// its open of the table in even ones (so that those die at their writes
// however long a start takes: longer than these lives on a server).
constexpr int kMaxLifeMs = 30;

constexpr char kTableName[] = "SOAK";
constexpr char kWriterClient[] = "SOAKER";
constexpr char kOpened = 'O';
constexpr char kAdded = 'A';
constexpr char kUpdated = 'U';

// SOAK: ID (S, the primary key), VALUE (N), TWICE (N), TEXT (A20), NOTE
// (M8, its texts longer than the inline part). All but ID follow from
// VALUE.
struct SoakDefinition : TableDefinition {
  SoakDefinition()
      : TableDefinition(
            {{"ID", "S"}, {"VALUE", "N"}, {"TWICE", "N"}, {"TEXT", "A20"}, {"NOTE", "M8"}}, {1}) {}
  Image image() const { return Image(recordLayout(definition.fieldTypes, definition.fieldCount)); }
};

enum SoakField { kId = 1, kValue, kTwice, kText, kNote };

DbTable closedSoak(int8_t openMode) {
  DbTable table{};
  std::strcpy(table.name, kTableName);
  table.openMode = openMode;
  return table;
}

std::string textFor(int value) {
  return "value " + std::to_string(value);
}
std::string noteFor(int id, int value) {
  return "note of record " + std::to_string(id) + " at value " + std::to_string(value);
}

// Sets every field of `record` for record `id` at `value`, the note as a
// memo text of the record's own.
void fill(Image &record, int id, int value) {
  record.setShort(kId, static_cast<int16_t>(id));
  record.setNumber(kValue, value);
  record.setNumber(kTwice, 2.0 * value);
  record.setText(kText, textFor(value));
  record.setMemo(kNote, memoBlock(noteFor(id, value)));
}

// A writer process drawing from `seed`: adds records from `nextId` on and
// updates random ones of the `existing` under a record lock, reporting each
// write, until it is killed. Ends with 1 (its failure on standard error)
// when a write fails.
int runSoakWriter(int existing, uint32_t seed, int reportFd) {
  std::mt19937 random(seed);
  SoakDefinition soak;
  Image record = soak.image();
  DbTable table = closedSoak(2);
  auto failed = [](const char *step, const char *text) {
    std::fprintf(stderr, "soak writer: %s: %s (%d)\n", step, text, PDXNOERROR());
    return 1;
  };
  if (const char *failure = startMultiUser(kWriterClient, 1)) return failed("start", failure);
  if (const char *failure = PDXOPEN(&table, &soak.definition, 0)) return failed("open", failure);
  if (!sendReport(reportFd, kOpened, 0)) return 2;
  for (;;) {
    if (existing == 0 || random() % 2 == 0) {
      fill(record, existing + 1, 0);
      if (const char *failure = PDXWRITE(&table, PDX_NEW_RECORD, record.data()))
        return failed("add", failure);
      ++existing;
      if (!sendReport(reportFd, kAdded, existing)) return 2;
      continue;
    }
    int id = std::uniform_int_distribution<int>(1, existing)(random);
    if (const char *failure = PDXREAD(&table, id, record.data(), PDX_READ_LOCK, 0))
      return failed("locked read", failure);
    if (record.shortAt(kId) != id) return failed("locked read", "another record");
    fill(record, id, static_cast<int>(record.number(kValue)) + 1);
    if (const char *failure = PDXWRITE(&table, 0, record.data())) return failed("update", failure);
    if (!sendReport(reportFd, kUpdated, id)) return 2;
  }
}

class CrashSoakTest : public LibraryTest {
 protected:
  void SetUp() override {
    ASSERT_STREQ(startMultiUser("CREATOR"), nullptr);
    DbTable table = closedSoak(1);
    ASSERT_STREQ(PDXOPEN(&table, &soak_.definition, 0), nullptr);
    ASSERT_STREQ(PDXCLOSE(&table), nullptr);
    ASSERT_STREQ(PDXSTOP(), nullptr);
  }

  // One writer's life: forked, killed after a random while from its fork
  // or, when `fromOpen`, from its open of the table; its reports applied to
  // the values the test expects.
  void runWriterAndKill(std::mt19937 &random, bool fromOpen) {
    int existing = static_cast<int>(values_.size());
    const uint32_t seed = random();
    ChildProcess writer([existing, seed](int fd) { return runSoakWriter(existing, seed, fd); });
    std::string bytes;
    if (fromOpen) {
      EXPECT_TRUE(writer.awaitReports(bytes, 1, 30000)) << "the writer did not open the table";
    }
    ::usleep(std::uniform_int_distribution<useconds_t>(0, kMaxLifeMs * 1000)(random));
    writer.kill();
    writer.drain(bytes);
    EXPECT_EQ(writer.wait(), 128 + SIGKILL) << "the writer ended before it was killed";
    EXPECT_TRUE(awaitClientGoneFromServer(kWriterClient))
        << "the server kept the killed writer's session";
    takeReports(bytes, [&](char kind, int32_t value) {
      if (kind == kOpened) return;
      if (kind == kAdded) {
        EXPECT_EQ(value, static_cast<int32_t>(values_.size()) + 1);
        values_.push_back(0);
      } else {
        ASSERT_EQ(kind, kUpdated);
        ASSERT_GE(value, 1);
        ASSERT_LE(value, static_cast<int32_t>(values_.size()));
        ++values_[static_cast<size_t>(value - 1)];
      }
    });
    EXPECT_TRUE(bytes.empty()) << "a report was torn";
  }

  // Reads record `id` (the next one) with its note in full, checks that its
  // fields agree, and gives its value.
  int readConsistentRecord(DbTable &table, Image &record, int id) {
    const char *failure = PDXREAD(&table, PDX_NEXT, record.data(), PDX_READ_MEMOS, 0);
    EXPECT_STREQ(failure, nullptr) << "record " << id;
    if (failure) return -1;
    int value = static_cast<int>(record.number(kValue));
    EXPECT_EQ(record.shortAt(kId), id);
    EXPECT_EQ(record.number(kTwice), 2.0 * value) << "record " << id;
    EXPECT_EQ(record.text(kText), textFor(value)) << "record " << id;
    const char *note = record.memo(kNote);
    EXPECT_EQ(note ? std::string(note) : "(none)", noteFor(id, value)) << "record " << id;
    EXPECT_STREQ(PDXFREE(&table), nullptr);
    return value;
  }

  // Reopens SOAK and checks it against the reported writes: at most one
  // write more than reported, an add (a record of value 0 at the end) or an
  // update (one value one higher). Takes what it finds as the truth. On the
  // last round every record is locked once, too.
  void verifyAfterKill(bool lastRound) {
    ASSERT_STREQ(startMultiUser("CHECKER"), nullptr);
    DbTable table = closedSoak(2);
    ASSERT_STREQ(PDXOPEN(&table, &soak_.definition, 0), nullptr);
    int32_t count = 0;
    ASSERT_STREQ(PDXNORECS(&table, &count), nullptr);
    const int32_t reported = static_cast<int32_t>(values_.size());
    ASSERT_TRUE(count == reported || count == reported + 1)
        << count << " records, " << reported << " reported";
    Image record = soak_.image();
    int unreported = count - reported;
    for (int id = 1; id <= count; ++id) {
      int value = readConsistentRecord(table, record, id);
      int expected = id <= reported ? values_[static_cast<size_t>(id - 1)] : 0;
      if (value == expected + 1)
        ++unreported;
      else
        EXPECT_EQ(value, expected) << "record " << id;
      if (id <= reported)
        values_[static_cast<size_t>(id - 1)] = value;
      else
        values_.push_back(value);
    }
    EXPECT_LE(unreported, 1) << "more than the one write a kill may leave unreported";
    unreportedWrites_ += unreported;
    if (lastRound) {
      expectNoLockLeft(table, record.data(), count);
    } else {
      ASSERT_STREQ(PDXLOCK(&table, 1), nullptr) << "a lock of the dead writer is still held";
      ASSERT_STREQ(PDXUNLOCK(&table), nullptr);
    }
    ASSERT_STREQ(PDXCLOSE(&table), nullptr);
    ASSERT_STREQ(PDXSTOP(), nullptr);
  }

  SoakDefinition soak_;
  std::vector<int> values_;  // the value of record i + 1, as known
  int unreportedWrites_ = 0;
};

TEST_F(CrashSoakTest, EveryKillLeavesWholeRecordsAndNoLocks) {
  std::mt19937 random(testSeed());
  for (int round = 1; round <= kRounds && !HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    runWriterAndKill(random, round % 2 == 0);
    EXPECT_EQ(tableIntegrityInOwnSession(kTableName), "ok") << "as the kill left it";
    verifyAfterKill(round == kRounds);
  }
  EXPECT_EQ(tableIntegrityInOwnSession(kTableName), "ok");
  EXPECT_GT(values_.size(), 0u);
  std::printf("records: %zu, writes made but not reported: %d\n", values_.size(),
              unreportedWrites_);
}

}  // namespace
}  // namespace zt::testing
