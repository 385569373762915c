// single_dates_test.cc: encoding (45) and decoding (44) day numbers at the
// calendar's edges: day 1 is 1 January of year 1.
#include "single_fixture.h"

namespace engine_test {
namespace {

using single_dates = EngineTest;

// The members stand in the order te_date_encode takes its arguments, month first, so {12, 31, 1,
// 365} is 31 December of year 1.
struct Day {
  int16_t month, day, year;
  int32_t number;
};

// Day numbers as Python's date.toordinal() counts them.
const Day kDays[] = {
    {1, 1, 1, 1},          {12, 31, 1, 365},      {1, 1, 2, 366},          {2, 29, 1600, 584082},
    {1, 1, 1900, 693596},  {3, 1, 1900, 693655},  {1, 1, 1970, 719163},    {1, 1, 2000, 730120},
    {2, 29, 2000, 730179}, {2, 29, 2004, 731640}, {12, 31, 9999, 3652059},
};

// Checks both directions against numbers counted elsewhere, so an error that encode and decode
// share can't cancel out. The 1900 pair shows the century rule: 693655 - 693596 = 59 = 31 + 28, so
// that February has no 29th.
TEST_F(single_dates, EncodeAndDecodeAgreeAtTheEdges) {
  for (const Day &d : kDays) {
    int32_t number = 0;
    ASSERT_EQ(te_date_encode(d.month, d.day, d.year, &number), 0) << d.year;
    EXPECT_EQ(number, d.number) << d.month << "/" << d.day << "/" << d.year;
    int16_t month = 0, day = 0, year = 0;
    ASSERT_EQ(te_date_decode(d.number, &month, &day, &year), 0);
    EXPECT_EQ(month, d.month);
    EXPECT_EQ(day, d.day);
    EXPECT_EQ(year, d.year);
  }
}

TEST_F(single_dates, EveryDayOfALeapCenturyRoundTrips) {
  int32_t first = 0;
  ASSERT_EQ(te_date_encode(1, 1, 1999, &first), 0);
  // 3 * 366 = 1098 days from 1 January 1999 cover 1999, 2000 and 2001 (365 + 366 + 365 = 1096) and
  // end on 2 January 2002, so the loop crosses 29 February 2000 and three year ends.
  for (int32_t number = first; number < first + 3 * 366; ++number) {
    int16_t month, day, year;
    ASSERT_EQ(te_date_decode(number, &month, &day, &year), 0);
    int32_t again = 0;
    ASSERT_EQ(te_date_encode(month, day, year, &again), 0);
    ASSERT_EQ(again, number);
  }
}

TEST_F(single_dates, EncodeGives73ForAnythingButARealDate) {
  const Day bad[] = {
      {2, 29, 1900, 0}, {2, 29, 2001, 0}, {2, 30, 2000, 0}, {4, 31, 2000, 0},
      {0, 1, 2000, 0},  {13, 1, 2000, 0}, {1, 0, 2000, 0},  {1, 32, 2000, 0},
      {1, 1, 0, 0},     {1, 1, 10000, 0}, {1, 1, -5, 0},    {-1, 1, 2000, 0},
  };
  for (const Day &d : bad) {
    // 77 is a marker: finding it again after the call shows that a refused date leaves the result
    // unwritten.
    int32_t number = 77;
    EXPECT_EQ(te_date_encode(d.month, d.day, d.year, &number), 73)
        << d.month << "/" << d.day << "/" << d.year;
    EXPECT_EQ(number, 77);
  }
}

TEST_F(single_dates, DecodeGives73ForBlankAndDaysPast9999) {
  // 0 is the blank date and has no calendar day to decode to. 3652059 is 31 December 9999, so
  // 3652060 is the first number past the end.
  for (int32_t number : {0, -1, 3652060, INT32_MAX, INT32_MIN}) {
    int16_t month = 7, day = 7, year = 7;
    EXPECT_EQ(te_date_decode(number, &month, &day, &year), 73) << number;
    EXPECT_EQ(month, 7);
  }
}

TEST_F(single_dates, NullResultsGive33) {
  int16_t part = 0;
  EXPECT_EQ(te_date_encode(1, 1, 2000, nullptr), 33);
  // One pointer is null at a time and day 1 is valid, so the 33 can come only from that pointer.
  EXPECT_EQ(te_date_decode(1, nullptr, &part, &part), 33);
  EXPECT_EQ(te_date_decode(1, &part, nullptr, &part), 33);
  EXPECT_EQ(te_date_decode(1, &part, &part, nullptr), 33);
}

}  // namespace
}  // namespace engine_test
