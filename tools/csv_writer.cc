// csv_writer.cc: RFC 4180 output.
#include "csv_writer.h"

namespace zamtab {
namespace {

// Builds a record cell by cell, quoting a cell only where it would otherwise read back
// differently: a"b is written as "a""b", plain text goes out as it is, and an empty vector gives
// just the CR LF.
bool needsQuotes(const std::string &cell) {
  return cell.find_first_of(",\"\r\n") != std::string::npos;
}

void writeQuoted(std::ostream &out, const std::string &cell) {
  out << '"';
  for (char c : cell) {
    if (c == '"') out << '"';
    out << c;
  }
  out << '"';
}

}  // namespace

void writeCsvRow(std::ostream &out, const std::vector<std::string> &cells) {
  const bool loneEmptyCell = cells.size() == 1 && cells[0].empty();
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) out << ',';
    if (loneEmptyCell || needsQuotes(cells[i]))
      writeQuoted(out, cells[i]);
    else
      out << cells[i];
  }
  out << "\r\n";
}

}  // namespace zamtab
