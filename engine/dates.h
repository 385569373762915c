// dates.h: day numbers of the Gregorian calendar (also before its
// adoption): day 1 is 1 January of year 1, 3652059 is 31 December 9999.
#pragma once

#include <cstdint>
#include <optional>

namespace te {

inline constexpr int32_t kLastDay = 3652059;

struct CalendarDate {
  int month;
  int day;
  int year;
};

// The day number of a real calendar date of years 1..9999; nothing for
// anything else.
std::optional<int32_t> dayNumber(const CalendarDate &date);
// The calendar date of day number 1..kLastDay; nothing for others.
std::optional<CalendarDate> calendarDate(int32_t dayNumber);

}  // namespace te
