// units_table.h: the benchmarks' table of costs in units of a reference
// operation measured in the same run, per table size, with each
// operation's growth from the smallest size to the largest and its figure
// checked: the one layout the file and the server benchmark print.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bench {

// One line: an operation's name in the results; the most units it may
// cost at the largest size, its growth from the smallest at most 3x
// (0: no figure); and what it measures ("": nothing said).
struct UnitsLine {
  std::string name;
  double figure = 0;
  std::string what;
};

// The nanoseconds per operation of `name` at `size`; 0 when not measured.
using Timing = std::function<double(const std::string &name, int64_t size)>;

// Prints a header row of the sizes, then per line its cost in units of
// operation `unit` at each size (with the nanoseconds), its growth, its
// figure met / MISSED / NOT MEASURED (a figure needs two sizes) and what
// it measures. Gives true when every line's figure was met.
bool printUnitsTable(const std::string &unit, const std::vector<UnitsLine> &lines,
                     const std::vector<int64_t> &sizes, const Timing &nanoseconds);

}  // namespace bench
