// single_read_on_test.cc: reading on through a table with next and
// previous, where the records past each landing come from the window read
// with it and the storage of earlier windows is reused: every record read
// must hold its own values (blank, short and long texts, numbers, dates)
// and its own number, in every direction, from any starting point, on the
// primary order and on a secondary index with blanks and repeats, and with
// several handles of the session reading the same table in turn.
#include <cmath>
#include <cstdio>

#include "single_fixture.h"

namespace engine_test {
namespace {

// Records: Code (the key), Note (the secondary index: blank, repeated,
// short or longer than any in-place text), Amount, Count and Day, each
// blank for some records.
const std::vector<Field> kRecordFields = {
    {"Code", "A8"}, {"Note", "A40"}, {"Amount", "N"}, {"Count", "S"}, {"Day", "D"}};
constexpr int kRecords = 300;  // several windows of records

// The values of record k, as the engine gives them back.
struct Expected {
  std::string code;
  std::string note;
  double amount = NAN;
  int16_t count = TE_BLANK_SHORT;
  int32_t day = 0;
};

Expected expectedOf(int k) {
  Expected e;
  char code[16];
  std::snprintf(code, sizeof code, "K%04d", k);
  e.code = code;
  switch (k % 4) {
    case 0:
      break;  // blank
    case 1:
      e.note = "n" + std::to_string(k % 7);  // short and repeated
      break;
    default:
      e.note = "a note long enough to live outside " + std::to_string(k);
  }
  if (k % 3 != 0) e.amount = k * 1.25;
  if (k % 5 != 0) e.count = static_cast<int16_t>(k - 150);
  if (k % 2 == 0) e.day = 700000 + k;
  return e;
}

// Where a walk starts and how it moves.
struct Walk {
  const char *label;
  int16_t openIndex;  // 0 the primary order, 2 the index on Note
  bool forward;       // next, else previous
  int32_t start;      // the record number it starts from
};

class ReadOnTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_EQ(createTable("records", kRecordFields), 0);
    ASSERT_EQ(addKey("records", 1), 0);
    ASSERT_EQ(addSecondary("records", 2), 0);
    uint16_t table = openTable("records");
    uint16_t buffer = openBuffer(table);
    // Added in a scrambled order, so ids do not follow either order.
    for (int i = 0; i < kRecords; ++i) {
      const Expected e = expectedOf((i * 7) % kRecords);
      ASSERT_EQ(te_buffer_empty(buffer), 0);
      ASSERT_EQ(te_put_alpha(buffer, 1, e.code.c_str()), 0);
      ASSERT_EQ(te_put_alpha(buffer, 2, e.note.c_str()), 0);
      ASSERT_EQ(te_put_number(buffer, 3, e.amount), 0);
      ASSERT_EQ(te_put_short(buffer, 4, e.count), 0);
      ASSERT_EQ(te_put_date(buffer, 5, e.day), 0);
      ASSERT_EQ(te_record_add(table, buffer), 0);
    }
    ASSERT_EQ(te_table_close(table), 0);
  }

  // The record keys in the order of index `openIndex`, first to last.
  static std::vector<int> orderOf(int16_t openIndex) {
    std::vector<int> keys;
    for (int k = 0; k < kRecords; ++k) keys.push_back(k);
    if (openIndex == 2)
      std::stable_sort(keys.begin(), keys.end(),
                       [](int a, int b) { return expectedOf(a).note < expectedOf(b).note; });
    return keys;
  }

  // Reads the current record and checks each of its values and its number
  // against record `k` at number `number`.
  void expectCurrent(uint16_t table, uint16_t buffer, int k, int32_t number,
                     const std::string &where) {
    SCOPED_TRACE(where);
    const Expected e = expectedOf(k);
    ASSERT_EQ(te_record_get(table, buffer), 0);
    char text[64] = {};
    ASSERT_EQ(te_get_alpha(buffer, 1, sizeof text, text), 0);
    EXPECT_EQ(text, e.code);
    ASSERT_EQ(te_get_alpha(buffer, 2, sizeof text, text), 0);
    EXPECT_EQ(text, e.note);
    double amount = 0;
    ASSERT_EQ(te_get_number(buffer, 3, &amount), 0);
    if (std::isnan(e.amount))
      EXPECT_TRUE(std::isnan(amount)) << amount;
    else
      EXPECT_EQ(amount, e.amount);
    int16_t count = 0;
    ASSERT_EQ(te_get_short(buffer, 4, &count), 0);
    EXPECT_EQ(count, e.count);
    int32_t day = -1;
    ASSERT_EQ(te_get_date(buffer, 5, &day), 0);
    EXPECT_EQ(day, e.day);
    EXPECT_EQ(currentNumber(table), number);
  }
};
using single_read_on = ReadOnTest;

TEST_F(single_read_on, EveryRecordReadOnHoldsItsOwnValuesAndNumber) {
  const Walk walks[] = {
      {"forward from the first", 0, true, 1},
      {"forward from the second", 0, true, 2},
      {"backward from the last", 0, false, kRecords},
      {"backward from one before the last", 0, false, kRecords - 1},
      {"forward on the index with blanks", 2, true, 1},
      {"backward on the index with blanks", 2, false, kRecords},
      {"forward on the index from the middle", 2, true, kRecords / 2 + 3},
  };
  for (const Walk &walk : walks) {
    SCOPED_TRACE(walk.label);
    uint16_t table = openTable("records", walk.openIndex);
    uint16_t buffer = openBuffer(table);
    const std::vector<int> order = orderOf(walk.openIndex);
    // Twice: the second walk reads into the storage the first one left.
    for (int round = 0; round < 2; ++round) {
      int32_t number = walk.start;
      ASSERT_EQ(te_goto_number(table, number), 0);
      expectCurrent(table, buffer, order[static_cast<size_t>(number - 1)], number, "start");
      for (;;) {
        int16_t code = walk.forward ? te_goto_next(table) : te_goto_prev(table);
        if (code != 0) {
          EXPECT_EQ(code, walk.forward ? 101 : 102);
          break;
        }
        number += walk.forward ? 1 : -1;
        ASSERT_GE(number, 1);
        ASSERT_LE(number, kRecords);
        expectCurrent(table, buffer, order[static_cast<size_t>(number - 1)], number,
                      "record number " + std::to_string(number));
        if (HasFatalFailure()) return;
      }
      EXPECT_EQ(number, walk.forward ? kRecords : 1);
    }
    ASSERT_EQ(te_table_close(table), 0);
  }
}

TEST_F(single_read_on, HandlesReadingTheSameTableInTurnEachReadTheirOwnRecords) {
  // One forward, one backward and one that jumps about, on one connection.
  uint16_t ahead = openTable("records");
  uint16_t behind = openTable("records");
  uint16_t jumper = openTable("records", 2);
  uint16_t buffer = openBuffer(ahead);
  const std::vector<int> primary = orderOf(0), byNote = orderOf(2);
  ASSERT_EQ(te_goto_first(ahead), 0);
  ASSERT_EQ(te_goto_last(behind), 0);
  for (int32_t step = 1; step < kRecords; ++step) {
    ASSERT_EQ(te_goto_next(ahead), 0);
    ASSERT_EQ(te_goto_prev(behind), 0);
    const int32_t jump = (step * 37) % kRecords + 1;
    ASSERT_EQ(te_goto_number(jumper, jump), 0);
    const int32_t back = kRecords - step;
    expectCurrent(ahead, buffer, primary[static_cast<size_t>(step)], step + 1, "ahead");
    expectCurrent(behind, buffer, primary[static_cast<size_t>(back - 1)], back, "behind");
    expectCurrent(jumper, buffer, byNote[static_cast<size_t>(jump - 1)], jump, "jumper");
    if (HasFatalFailure()) return;
  }
}

TEST_F(single_read_on, TurningBackAndForthKeepsEveryRecordInPlace) {
  uint16_t table = openTable("records");
  uint16_t buffer = openBuffer(table);
  const std::vector<int> order = orderOf(0);
  ASSERT_EQ(te_goto_first(table), 0);
  int32_t number = 1;
  // Forward 70, back 45, and so on: each turn lands outside the window the
  // last move read.
  for (int leg = 0; number < kRecords - 70; ++leg) {
    const bool forward = leg % 2 == 0;
    for (int i = 0; i < (forward ? 70 : 45); ++i) {
      ASSERT_EQ(forward ? te_goto_next(table) : te_goto_prev(table), 0);
      number += forward ? 1 : -1;
      expectCurrent(table, buffer, order[static_cast<size_t>(number - 1)], number,
                    "leg " + std::to_string(leg));
      if (HasFatalFailure()) return;
    }
  }
}

TEST_F(single_read_on, AChangeOfThisSessionIsReadOnAtOnce) {
  uint16_t table = openTable("records");
  uint16_t buffer = openBuffer(table);
  const std::vector<int> order = orderOf(0);
  ASSERT_EQ(te_goto_number(table, 10), 0);
  // Record 12 was read ahead with record 11; it gets a shorter and then a
  // blank note, which the records read on must show.
  for (const char *note : {"short", ""}) {
    SCOPED_TRACE(note);
    ASSERT_EQ(te_goto_number(table, 12), 0);
    ASSERT_EQ(te_record_get(table, buffer), 0);
    ASSERT_EQ(te_put_alpha(buffer, 2, note), 0);
    ASSERT_EQ(te_record_replace(table, buffer), 0);
    ASSERT_EQ(te_goto_number(table, 10), 0);
    ASSERT_EQ(te_goto_next(table), 0);
    expectCurrent(table, buffer, order[10], 11, "record 11");
    ASSERT_EQ(te_goto_next(table), 0);
    char text[64] = {};
    ASSERT_EQ(te_record_get(table, buffer), 0);
    ASSERT_EQ(te_get_alpha(buffer, 2, sizeof text, text), 0);
    EXPECT_STREQ(text, note);
    EXPECT_EQ(currentNumber(table), 12);
  }
}

}  // namespace
}  // namespace engine_test
