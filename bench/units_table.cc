// units_table.cc: printing the table of costs in units.
#include "units_table.h"

#include <algorithm>
#include <cstdio>

namespace bench {

// Prints a row per operation, with its cost at each size divided by the unit's cost at that same
// size, and returns false when a line with a figure misses it or lacks timings. `sizes` must not
// be empty and should run from smallest to largest, because growth compares its first and last
// entries.
bool printUnitsTable(const std::string &unit, const std::vector<UnitsLine> &lines,
                     const std::vector<int64_t> &sizes, const Timing &nanoseconds) {
  int width = 24;
  for (const UnitsLine &line : lines) width = std::max(width, static_cast<int>(line.name.size()));
  std::printf("%-*s", width, "operation");
  for (int64_t size : sizes) std::printf(" %20lld", static_cast<long long>(size));
  std::printf("   growth  figure\n");
  bool met = true;
  int64_t smallest = sizes.front(), largest = sizes.back();
  for (const UnitsLine &line : lines) {
    std::printf("%-*s", width, line.name.c_str());
    for (int64_t size : sizes) {
      double reference = nanoseconds(unit, size), cost = nanoseconds(line.name, size);
      std::printf("  %6.2f (%8.0f ns)", reference > 0 ? cost / reference : 0, cost);
    }
    double first = nanoseconds(line.name, smallest), last = nanoseconds(line.name, largest);
    double growth = first > 0 ? last / first : 0;
    std::printf("   %5.2fx", growth);
    if (line.figure > 0) {
      double reference = nanoseconds(unit, largest);
      // A time of 0 counts as missing, and a single size cannot show growth.
      bool measured = sizes.size() > 1 && reference > 0 && last > 0 && first > 0;
      // With a unit of 100 ns, a figure of 2 and costs of 60 then 190 ns, 1.9 units pass but
      // growth of 3.17 misses.
      bool ok = measured && last / reference <= line.figure && growth <= 3;
      met = met && ok;
      std::printf("  <=%.0f, <=3x: %s", line.figure,
                  !measured ? "NOT MEASURED"
                  : ok      ? "met"
                            : "MISSED");
    }
    if (!line.what.empty()) std::printf("  %s", line.what.c_str());
    std::printf("\n");
  }
  return met;
}

}  // namespace bench
