// csv_writer.h: writes rows of comma-separated values as RFC 4180 defines
// them, so that `zamtab import` reads them back unchanged.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace zamtab {

// Writes `cells` as one record ending in CR LF. A cell is quoted when it
// holds a comma, a quote, CR or LF (quotes doubled), and so is the only
// cell of a one-cell row when it is empty, which would otherwise read back
// as an empty line.
void writeCsvRow(std::ostream &out, const std::vector<std::string> &cells);

}  // namespace zamtab
