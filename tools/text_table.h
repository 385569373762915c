// text_table.h: rows of text laid out as an aligned table for a terminal:
// a header line, a line of dashes, then the rows, columns two blanks
// apart, widths counted in terminal columns (wcwidth: a wide character
// takes two), no blanks at line ends, control characters shown as blanks.
// Rows are either kept and printed at the end (addRow, print), or, for a
// table too big to keep, measured in one pass and printed in a second
// (measure, printHeader, printRow).
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace zamtab {

struct TextColumn {
  std::string title;
  bool alignRight = false;
};

class TextTable {
 public:
  explicit TextTable(std::vector<TextColumn> columns);
  // Widens the columns for a row of one cell per column.
  void measure(const std::vector<std::string> &cells);
  // Measures a row and keeps it for print.
  void addRow(std::vector<std::string> cells);
  // The header, the dashes and the kept rows.
  void print(std::ostream &out) const;
  void printHeader(std::ostream &out) const;
  // One row in the widths measured so far.
  void printRow(std::ostream &out, const std::vector<std::string> &cells) const;

 private:
  std::vector<TextColumn> columns_;
  std::vector<std::vector<std::string>> rows_;
  std::vector<size_t> widths_;
};

// Makes the terminal's idea of character width (wcwidth) available: uses
// the environment's locale, or C.UTF-8 when that does not read UTF-8.
// Called once at start.
void useTerminalCharacterWidths();

// The number of terminal columns `text` takes (UTF-8; a byte that is no
// valid character, or a character without a width, takes one).
size_t displayWidth(std::string_view text);

// `text` cut to its first `limit` columns followed by "..." when it is
// wider; unchanged otherwise.
std::string cutWithEllipsis(std::string_view text, size_t limit);

}  // namespace zamtab
