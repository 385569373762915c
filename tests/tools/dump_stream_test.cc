// dump_stream_test.cc: `zamtab dump` streams the records from one scan of
// the engine (te_records_scan) and gives what reading each record gives:
// values at the edges of each kind, memo texts that end at a NUL; a table
// another process holds under a full lock is refused naming the holder;
// and the scan itself: every record in the open order, numbered, until
// the callback stops it.
#include <gtest/gtest.h>

#include "tool_test_support.h"

namespace zamtab::testing {
namespace {

// Table "edges": Name A5 (the key), Count S, Amount N, Day D, Text M4.
void makeEdgeTable() {
  // The session lasts until the function returns, so the tests start with a table that nobody
  // holds.
  TestSession session;
  const char *names[] = {"Name", "Count", "Amount", "Day", "Text"};
  const char *types[] = {"A5", "S", "N", "D", "M4"};
  must(te_table_create("edges", 5, names, types), "create");
  // Fields are numbered from 1, so this is Name.
  const int16_t key[] = {1};
  must(te_index_add("edges", 1, key, TE_INDEX_PRIMARY), "key");
  uint16_t table = 0, buffer = 0;
  must(te_table_open("edges", &table, 0, 0), "open");
  must(te_buffer_open(table, &buffer), "buffer");
  struct Row {
    const char *name;
    int16_t count;
    double amount;
    int32_t day;
    std::string text;  // stored with a NUL after it; "-": blank
  };
  // The counts are the two ends of the range a short field takes, and the days are the first of
  // year 1, the last of year 9999 and a leap day. The first text needs its length given, because a
  // string made from the literal alone would stop at the NUL inside it.
  const Row rows[] = {
      {"abcde", 32767, 2, day(1, 1, 1), std::string("ab\0cd", 5)},
      {"b", -32767, -1e+20, day(9999, 12, 31), ""},
      {"c", 0, 0.1, day(2000, 2, 29), "-"},
  };
  for (const Row &row : rows) {
    // Emptying the buffer keeps values from passing between rows: the row marked "-" skips
    // putMemo, and its Text is blank only because nothing is left in the buffer.
    must(te_buffer_empty(buffer), "empty");
    must(te_put_alpha(buffer, 1, row.name), "name");
    must(te_put_short(buffer, 2, row.count), "count");
    must(te_put_number(buffer, 3, row.amount), "amount");
    must(te_put_date(buffer, 4, row.day), "day");
    if (row.text != "-") putMemo(buffer, 5, row.text);
    must(te_record_add(table, buffer), "add");
  }
  te_table_close(table);
}

class DumpStreamTest : public ::testing::Test {
 protected:
  void SetUp() override { makeEdgeTable(); }
  zt::testing::TempDir dir_;
};

// The memo ab NUL cd comes out as ab in every format. An empty memo and a blank one look the same
// in CSV and in the table, and only JSON tells them apart, as "" and null. The table right-aligns
// numbers and dates and leaves no spaces at the end of a line.
TEST_F(DumpStreamTest, EveryFormatGivesTheValuesRecordReadsGive) {
  struct Case {
    std::string format;
    std::string out;
  };
  const Case cases[] = {
      {"csv",
       "Name,Count,Amount,Day,Text\r\n"
       "abcde,32767,2,0001-01-01,ab\r\n"
       "b,-32767,-1e+20,9999-12-31,\r\n"
       "c,0,0.1,2000-02-29,\r\n"},
      {"json",
       "[\n"
       "  {\"Name\": \"abcde\", \"Count\": 32767, \"Amount\": 2, \"Day\": \"0001-01-01\", "
       "\"Text\": \"ab\"},\n"
       "  {\"Name\": \"b\", \"Count\": -32767, \"Amount\": -1e+20, \"Day\": \"9999-12-31\", "
       "\"Text\": \"\"},\n"
       "  {\"Name\": \"c\", \"Count\": 0, \"Amount\": 0.1, \"Day\": \"2000-02-29\", \"Text\": "
       "null}\n"
       "]\n"},
      {"table",
       "#  Name    Count  Amount         Day  Text\n"
       "-  -----  ------  ------  ----------  ----\n"
       "1  abcde   32767       2  0001-01-01  ab\n"
       "2  b      -32767  -1e+20  9999-12-31\n"
       "3  c           0     0.1  2000-02-29\n"},
  };
  for (const Case &c : cases) {
    const ToolRun run = runTool({"dump", "edges", "--format", c.format});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, c.out) << c.format;
  }
}

TEST_F(DumpStreamTest, ATableUnderAnotherProcesssFullLockIsRefusedNamingTheHolder) {
  // The function runs in the child process and succeeds only if the session, the open and the lock
  // all do. The assertion on ready() keeps the dump from running against a table that was never
  // locked.
  ChildHolder holder([] {
    uint16_t handle = 0;
    return te_session_start("HOLDER", TE_SHARE_SHARED) == 0 &&
           te_table_open("edges", &handle, 0, 0) == 0 && te_table_lock(handle, TE_LOCK_FULL) == 0;
  });
  ASSERT_TRUE(holder.ready());
  const ToolRun run = runTool({"dump", "edges", "--format", "csv"});
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_EQ(run.err, "zamtab: edges: Table is locked by HOLDER\n");
}

// What noteRecord gathers during one scan. Records are numbered from 1, so a stopAfter of -1 never
// matches and the scan runs to its end.
struct Scanned {
  std::vector<int32_t> numbers;
  std::vector<std::string> names;
  int32_t stopAfter = -1;
};

// The callback for te_records_scan: 0 asks for the next record and 1 ends the scan. The record is
// noted before that choice, so with stopAfter 2 the second record is still among the names.
int32_t noteRecord(void *context, int32_t number, int32_t fieldCount, const TeSqlValue *values) {
  auto &scanned = *static_cast<Scanned *>(context);
  scanned.numbers.push_back(number);
  EXPECT_EQ(fieldCount, 5);
  EXPECT_EQ(values[0].type, TE_SQL_TEXT);
  // The text is taken by its size, not up to a NUL, and copied, so the names don't depend on how
  // long the engine keeps the values.
  scanned.names.emplace_back(values[0].bytes, static_cast<size_t>(values[0].size));
  return number == scanned.stopAfter ? 1 : 0;
}

TEST_F(DumpStreamTest, TheScanGivesEveryRecordInTheOpenOrderUntilStopped) {
  TestSession session;
  uint16_t byName = 0, byDay = 0;
  const int16_t dayField[] = {4};
  // The secondary index on field 4 has the number 4, which the second open passes to get the
  // records by Day; 0 means the primary key.
  must(te_index_add("edges", 1, dayField, TE_INDEX_SECONDARY), "index on Day");
  must(te_table_open("edges", &byName, 0, 0), "open");
  must(te_table_open("edges", &byDay, 4, 0), "open by Day");
  struct Case {
    uint16_t handle;
    int32_t stopAfter;
    std::vector<std::string> names;
  };
  // By Day the order is 0001-01-01, 2000-02-29, 9999-12-31, which puts c before b.
  const Case cases[] = {
      {byName, -1, {"abcde", "b", "c"}},
      {byDay, -1, {"abcde", "c", "b"}},
      {byName, 2, {"abcde", "b"}},
  };
  for (const Case &c : cases) {
    Scanned scanned;
    scanned.stopAfter = c.stopAfter;
    // A scan that the callback ends early is still a success.
    EXPECT_EQ(te_records_scan(c.handle, noteRecord, &scanned), TE_OK);
    EXPECT_EQ(scanned.names, c.names);
    std::vector<int32_t> numbers;
    // The numbers count records in the order of the scan, so they run 1, 2, 3 by Day as well as by
    // Name.
    for (int32_t n = 1; n <= static_cast<int32_t>(c.names.size()); ++n) numbers.push_back(n);
    EXPECT_EQ(scanned.numbers, numbers);
  }
  EXPECT_EQ(te_records_scan(byName, nullptr, nullptr), TE_ERR_INVALID_ARGUMENT);
  int32_t number = 0;
  EXPECT_EQ(te_record_number(byName, &number), TE_ERR_END_OF_TABLE);  // the handle did not move
}

}  // namespace
}  // namespace zamtab::testing
