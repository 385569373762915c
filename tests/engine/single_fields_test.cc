// single_fields_test.cc: record buffers (19, 20, 21, 23) and field values
// (24-34): types, field numbers, widths, blank values and their way
// through a stored record.
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "single_fixture.h"

namespace engine_test {
namespace {

// The values are the 1-based positions of the fields in the createTable list of SetUp; reordering
// that list means renumbering here.
enum FieldNo : int16_t { kAlpha = 1, kShort = 2, kNumber = 3, kDate = 4, kMemo = 5 };

class FieldsTest : public EngineTest {
 protected:
  void SetUp() override {
    // The base SetUp must come first: it makes the folder that createTable writes to and starts
    // the session.
    EngineTest::SetUp();
    ASSERT_EQ(
        createTable(
            "t",
            {{"Alpha", "A10"}, {"Short", "S"}, {"Number", "N"}, {"Date", "D"}, {"Memo", "M10"}}),
        0);
    table_ = openTable("t");
    buffer_ = openBuffer(table_);
  }
  // Stores the buffer as a record and reads it back into a fresh buffer.
  uint16_t storedAndReadBack() {
    // The add leaves the new record current on table_, so the get below needs no move. These
    // checks are EXPECT because gtest's ASSERT macros return without a value and can't be used in
    // a function that returns one.
    EXPECT_EQ(te_record_add(table_, buffer_), 0);
    uint16_t back = openBuffer(table_);
    EXPECT_EQ(te_record_get(table_, back), 0);
    return back;
  }
  uint16_t table_ = 0, buffer_ = 0;
};
using single_fields = FieldsTest;

// Each put and get, on field `field` of `buffer`, with the kind it takes.
struct FieldOp {
  const char *name;
  // The one field type for which `call` is expected to give 0; the other types are expected to
  // give 30.
  FieldNo kind;
  std::function<int16_t(uint16_t buffer, int16_t field)> call;
};

// The values put are valid for their own type and the get buffers are large enough for them, so a
// non-zero code speaks of the field and not of the value. The results read are dropped, since the
// callers compare return codes only.
std::vector<FieldOp> fieldOps() {
  return {
      {"put short", kShort, [](uint16_t b, int16_t f) { return te_put_short(b, f, 1); }},
      {"put number", kNumber, [](uint16_t b, int16_t f) { return te_put_number(b, f, 1.5); }},
      {"put alpha", kAlpha, [](uint16_t b, int16_t f) { return te_put_alpha(b, f, "x"); }},
      {"put date", kDate, [](uint16_t b, int16_t f) { return te_put_date(b, f, 5); }},
      {"get short", kShort,
       [](uint16_t b, int16_t f) {
         int16_t v;
         return te_get_short(b, f, &v);
       }},
      {"get number", kNumber,
       [](uint16_t b, int16_t f) {
         double v;
         return te_get_number(b, f, &v);
       }},
      {"get alpha", kAlpha,
       [](uint16_t b, int16_t f) {
         char v[20];
         return te_get_alpha(b, f, sizeof v, v);
       }},
      {"get date", kDate,
       [](uint16_t b, int16_t f) {
         int32_t v;
         return te_get_date(b, f, &v);
       }},
      {"memo head", kMemo,
       [](uint16_t b, int16_t f) {
         char v[20];
         int16_t n;
         return te_memo_head(b, f, sizeof v, v, &n);
       }},
      {"blob drop", kMemo, [](uint16_t b, int16_t f) { return te_blob_drop(b, f); }},
  };
}

TEST_F(single_fields, EachPutAndGetTakesItsOwnTypeOnlyAndGives30ForOthers) {
  // Ten operations on five fields make 50 calls, and each operation succeeds on exactly one field.
  // For example "put date" gives 0 on field 4 and 30 on fields 1, 2, 3 and 5.
  for (const FieldOp &op : fieldOps())
    for (int16_t field : {kAlpha, kShort, kNumber, kDate, kMemo})
      EXPECT_EQ(op.call(buffer_, field), field == op.kind ? 0 : 30)
          << op.name << " on field " << field;
}

TEST_F(single_fields, FieldNumbersOutsideTheTableGive75) {
  // The table has fields 1 to 5, so 0 and 6 are the nearest numbers outside it. Operations of
  // every type give 75 here, not the 30 of a type mismatch.
  for (const FieldOp &op : fieldOps())
    for (int16_t field : {0, -1, 6, 300, INT16_MIN})
      EXPECT_EQ(op.call(buffer_, field), 75) << op.name << " on field " << field;
}

TEST_F(single_fields, AFreshOrEmptiedBufferReadsBlank) {
  // The variables start with values that aren't blank (0, "junk", 9, -1), so a get that returned 0
  // without writing its result would be caught. An ASSERT that fails in here leaves the lambda,
  // not the whole test.
  auto expectBlank = [](uint16_t buffer) {
    int16_t s = 0;
    double n = 0;
    char a[12] = "junk";
    int32_t d = 9;
    ASSERT_EQ(te_get_short(buffer, kShort, &s), 0);
    // Each type has its own blank: -32768 for a short, NaN for a number, an empty text for an
    // alpha, 0 for a date and a count of 0 for the memo. A short or number of 0 is therefore a
    // real value.
    EXPECT_EQ(s, -32768);
    ASSERT_EQ(te_get_number(buffer, kNumber, &n), 0);
    EXPECT_TRUE(std::isnan(n));
    ASSERT_EQ(te_get_alpha(buffer, kAlpha, sizeof a, a), 0);
    EXPECT_STREQ(a, "");
    ASSERT_EQ(te_get_date(buffer, kDate, &d), 0);
    EXPECT_EQ(d, 0);
    int16_t count = -1;
    ASSERT_EQ(te_memo_head(buffer, kMemo, sizeof a, a, &count), 0);
    EXPECT_EQ(count, 0);
  };
  expectBlank(buffer_);
  // Gives the buffer something to lose, so that the second expectBlank tests te_buffer_empty and
  // not a buffer that was blank all along.
  ASSERT_EQ(te_put_short(buffer_, kShort, 5), 0);
  ASSERT_EQ(te_put_alpha(buffer_, kAlpha, "x"), 0);
  ASSERT_EQ(te_buffer_empty(buffer_), 0);
  expectBlank(buffer_);
  expectBlank(storedAndReadBack());
}

TEST_F(single_fields, BlankMarkersStoreBlank) {
  // Putting a blank marker is accepted as an ordinary put, so a value read from one buffer can be
  // put into another without a special case for blanks.
  ASSERT_EQ(te_put_short(buffer_, kShort, -32768), 0);
  ASSERT_EQ(te_put_number(buffer_, kNumber, std::numeric_limits<double>::quiet_NaN()), 0);
  ASSERT_EQ(te_put_alpha(buffer_, kAlpha, ""), 0);
  ASSERT_EQ(te_put_date(buffer_, kDate, 0), 0);
  uint16_t back = storedAndReadBack();
  int16_t s = 0;
  double n = 0;
  int32_t d = 1;
  ASSERT_EQ(te_get_short(back, kShort, &s), 0);
  EXPECT_EQ(s, -32768);
  ASSERT_EQ(te_get_number(back, kNumber, &n), 0);
  // NaN compares unequal to everything, itself included, so EXPECT_EQ would fail here even for the
  // right result.
  EXPECT_TRUE(std::isnan(n));
  ASSERT_EQ(te_get_date(back, kDate, &d), 0);
  EXPECT_EQ(d, 0);
}

TEST_F(single_fields, ValuesAtTheirLimitsComeBackUnchanged) {
  // The lowest short that is a value is -32767, because -32768 means blank.
  const int16_t shorts[] = {32767, -32767, 0};
  // The infinities, a number near the top of the range, the negative number closest to zero, and
  // zero itself, which must not come back as blank.
  const double numbers[] = {std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(), 1e308, -4.9e-324, 0.0};
  for (int16_t s : shorts)
    for (double n : numbers) {
      // Without this, a put that did nothing would go unseen, as the buffer would still hold the
      // values of the round before. The 15 records stored differ only in two fields, and the table
      // has no key to refuse repeats.
      ASSERT_EQ(te_buffer_empty(buffer_), 0);
      ASSERT_EQ(te_put_short(buffer_, kShort, s), 0);
      ASSERT_EQ(te_put_number(buffer_, kNumber, n), 0);
      // Eight characters but ten bytes, since two of them take two bytes each: the text fills A10
      // exactly, so the width counts bytes.
      ASSERT_EQ(te_put_alpha(buffer_, kAlpha, "\xc3\xa9t\xc3\xa9 ok!!"), 0);
      ASSERT_EQ(te_put_date(buffer_, kDate, 3652059), 0);
      uint16_t back = storedAndReadBack();
      int16_t gotShort = 0;
      double gotNumber = 0;
      // Ten bytes of text and the NUL.
      char gotAlpha[11] = {};
      int32_t gotDate = 0;
      ASSERT_EQ(te_get_short(back, kShort, &gotShort), 0);
      ASSERT_EQ(te_get_number(back, kNumber, &gotNumber), 0);
      ASSERT_EQ(te_get_alpha(back, kAlpha, sizeof gotAlpha, gotAlpha), 0);
      ASSERT_EQ(te_get_date(back, kDate, &gotDate), 0);
      EXPECT_EQ(gotShort, s);
      EXPECT_EQ(gotNumber, n);
      EXPECT_STREQ(gotAlpha, "\xc3\xa9t\xc3\xa9 ok!!");
      EXPECT_EQ(gotDate, 3652059);
    }
}

TEST_F(single_fields, AlphaLongerThanItsWidthGives31AndKeepsTheOldValue) {
  // Ten bytes, the full width, is the longest value accepted; the next line adds one more and is
  // refused.
  ASSERT_EQ(te_put_alpha(buffer_, kAlpha, "0123456789"), 0);
  EXPECT_EQ(te_put_alpha(buffer_, kAlpha, "0123456789x"), 31);
  // There is no NUL in these 16 bytes, so the put has to give up once the text is longer than the
  // field; a plain strlen would run past the end of the array.
  char unterminated[16];
  std::memset(unterminated, 'u', sizeof unterminated);
  EXPECT_EQ(te_put_alpha(buffer_, kAlpha, unterminated), 31);
  EXPECT_EQ(te_put_alpha(buffer_, kAlpha, nullptr), 33);
  char value[11];
  ASSERT_EQ(te_get_alpha(buffer_, kAlpha, sizeof value, value), 0);
  EXPECT_STREQ(value, "0123456789");
}

TEST_F(single_fields, GetAlphaNeedsRoomForTheValueAndItsNul) {
  ASSERT_EQ(te_put_alpha(buffer_, kAlpha, "hello"), 0);
  char value[8];
  std::memset(value, '#', sizeof value);
  // "hello" needs 6 bytes with its NUL. 5 is a usable size that is too small for this value (117),
  // while sizes of 0 and below and a null result are bad arguments (33).
  EXPECT_EQ(te_get_alpha(buffer_, kAlpha, 5, value), 117);
  // On 117 not even a shortened text is written.
  EXPECT_EQ(value[0], '#');
  EXPECT_EQ(te_get_alpha(buffer_, kAlpha, 0, value), 33);
  EXPECT_EQ(te_get_alpha(buffer_, kAlpha, -3, value), 33);
  EXPECT_EQ(te_get_alpha(buffer_, kAlpha, 6, nullptr), 33);
  ASSERT_EQ(te_get_alpha(buffer_, kAlpha, 6, value), 0);
  EXPECT_STREQ(value, "hello");
  // Only the 6 bytes needed are written: the rest of the caller's array isn't padded, although the
  // size given and the field's width might suggest it.
  EXPECT_EQ(value[6], '#');
}

TEST_F(single_fields, ADateThatIsNoDayNumberGives73) {
  // 0 is missing from the list because it is the blank date and may be put. The valid day numbers
  // run from 1 to 3652059.
  for (int32_t date : {-1, 3652060, INT32_MIN}) EXPECT_EQ(te_put_date(buffer_, kDate, date), 73);
  EXPECT_EQ(te_put_date(buffer_, kDate, 1), 0);
}

TEST_F(single_fields, NullResultsGive33) {
  // Each get is aimed at a field of its own type, so the 33 is about the null pointer and not the
  // 30 of a wrong type.
  EXPECT_EQ(te_get_short(buffer_, kShort, nullptr), 33);
  EXPECT_EQ(te_get_number(buffer_, kNumber, nullptr), 33);
  EXPECT_EQ(te_get_date(buffer_, kDate, nullptr), 33);
  EXPECT_EQ(te_buffer_open(table_, nullptr), 33);
}

TEST_F(single_fields, WritesAndSearchesLeaveTheBufferAsItWas) {
  ASSERT_EQ(te_put_alpha(buffer_, kAlpha, "kept"), 0);
  ASSERT_EQ(te_record_add(table_, buffer_), 0);
  ASSERT_EQ(te_put_short(buffer_, kShort, 9), 0);
  // Replaces the record just added, which is still current. The buffer still holds "kept" from
  // before the add, so the record ends up with both values.
  ASSERT_EQ(te_record_replace(table_, buffer_), 0);
  // Finds the record by the 9 that the replace stored. A search reads its value from the buffer
  // but doesn't load the record found into it.
  EXPECT_EQ(te_search_field(table_, buffer_, kShort, TE_SEARCH_FIRST), 0);
  char value[11];
  ASSERT_EQ(te_get_alpha(buffer_, kAlpha, sizeof value, value), 0);
  EXPECT_STREQ(value, "kept");
}

TEST_F(single_fields, ABufferWorksWithAnotherHandleOfTheSameTableButNotOfAnother) {
  // The buffer was opened through table_, yet it serves this second handle too: it is tied to the
  // table and not to the handle.
  uint16_t second = openTable("t");
  ASSERT_EQ(te_put_alpha(buffer_, kAlpha, "shared"), 0);
  EXPECT_EQ(te_record_add(second, buffer_), 0);
  ASSERT_EQ(createTable("other", kNameAge), 0);
  uint16_t other = openTable("other");
  // Refused for reads as well as writes, since the record layout of "other" isn't the one this
  // buffer was made for.
  EXPECT_EQ(te_record_add(other, buffer_), 81);
  EXPECT_EQ(te_record_get(other, buffer_), 81);
}

TEST_F(single_fields, AClosedBufferIsGone) {
  ASSERT_EQ(te_buffer_close(buffer_), 0);
  // A closed handle is reported by 104, also on a second close. table_ is still open, so the 104
  // from the add below is about the buffer.
  EXPECT_EQ(te_buffer_close(buffer_), 104);
  EXPECT_EQ(te_put_short(buffer_, kShort, 1), 104);
  EXPECT_EQ(te_record_add(table_, buffer_), 104);
}

}  // namespace
}  // namespace engine_test
