// dates.cc: the calendar (operations 44 and 45).
#include "dates.h"

#include "engine_error.h"
#include "session.h"
#include "tabengine.h"

namespace te {

namespace {
// Days from 1 January 1970 to a date and back (proleptic Gregorian), after
// the well-known era arithmetic: eras of 400 years of 146097 days, years
// starting on 1 March so that the leap day comes last.
int64_t daysFromCivil(int64_t year, int64_t month, int64_t day) {
  // January and February count with the year before, so 1 January 1970 is worked out as a day of
  // year 1969.
  year -= month <= 2;
  // Division truncates toward zero, so a negative year is shifted by 399 to round down: year -1
  // falls in era -1, not 0.
  int64_t era = (year >= 0 ? year : year - 399) / 400;
  int64_t yearOfEra = year - era * 400;
  // Months count from March as 0; the fraction gives the days before a month: 0, 31, 61, 92 and so
  // on. 1 January has month 10 and day of year 306.
  int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // For 1 January 1970, era 4 gives 584388 and dayOfEra is 135080; their sum, 719468, is taken off
  // to leave 0.
  return era * 146097 + dayOfEra - 719468;
}

CalendarDate civilFromDays(int64_t days) {
  days += 719468;
  int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  int64_t dayOfEra = days - era * 146097;
  // Taking out the leap days first keeps a year's last day from spilling over: day 146096 becomes
  // 145999, which gives year 399, not 400.
  int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  int64_t monthIndex = (5 * dayOfYear + 2) / 153;
  int64_t day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
  int64_t month = monthIndex + (monthIndex < 10 ? 3 : -9);
  int64_t year = yearOfEra + era * 400 + (month <= 2);
  return CalendarDate{static_cast<int>(month), static_cast<int>(day), static_cast<int>(year)};
}

bool leapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int month, int year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be 1 to 12, as it indexes the array; dayNumber() checks that before calling.
  return month == 2 && leapYear(year) ? 29 : kDays[month - 1];
}

// Day number of 1 January of year 1 counted from 1970: day 1.
constexpr int64_t kDayOneFrom1970 = -719162;
}  // namespace

std::optional<int32_t> dayNumber(const CalendarDate &date) {
  if (date.year < 1 || date.year > 9999 || date.month < 1 || date.month > 12) return std::nullopt;
  if (date.day < 1 || date.day > daysInMonth(date.month, date.year)) return std::nullopt;
  return static_cast<int32_t>(daysFromCivil(date.year, date.month, date.day) - kDayOneFrom1970 + 1);
}

std::optional<CalendarDate> calendarDate(int32_t number) {
  // This range keeps the resulting year within 1 to 9999, so it fits the int16_t outputs of
  // te_date_decode().
  if (number < 1 || number > kLastDay) return std::nullopt;
  return civilFromDays(number - 1 + kDayOneFrom1970);
}

}  // namespace te

using namespace te;

extern "C" {

int16_t te_date_decode(int32_t date, int16_t *month, int16_t *day, int16_t *year) {
  return guarded([&]() -> int16_t {
    startedSession();
    std::optional<CalendarDate> parts = calendarDate(date);
    // The date is judged before the pointers, so a bad date with a null pointer gives
    // kInvalidDate. On either failure no output is written.
    if (!parts) return kInvalidDate;
    if (!month || !day || !year) return kInvalidArgument;
    *month = static_cast<int16_t>(parts->month);
    *day = static_cast<int16_t>(parts->day);
    *year = static_cast<int16_t>(parts->year);
    return kOk;
  });
}

int16_t te_date_encode(int16_t month, int16_t day, int16_t year, int32_t *date) {
  return guarded([&]() -> int16_t {
    startedSession();
    // 29 February 1900 gives nothing here, since 1900 is not a leap year, and *date keeps its old
    // value.
    std::optional<int32_t> number = dayNumber(CalendarDate{month, day, year});
    if (!number) return kInvalidDate;
    if (!date) return kInvalidArgument;
    *date = *number;
    return kOk;
  });
}

}  // extern "C"
