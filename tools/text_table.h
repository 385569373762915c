// text_table.h: rows of text laid out as an aligned table for a terminal:
// a header line, a line of dashes, then the rows, columns two blanks
// apart, widths counted in characters (UTF-8), no blanks at line ends.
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
  // Adds a row of one cell per column. Control characters (line breaks,
  // tabs) are shown as blanks so that every row stays on one line.
  void addRow(std::vector<std::string> cells);
  void print(std::ostream &out) const;

 private:
  std::vector<TextColumn> columns_;
  std::vector<std::vector<std::string>> rows_;
  std::vector<size_t> widths_;
};

// The number of characters `text` shows (UTF-8 continuation bytes do not
// count).
size_t displayWidth(std::string_view text);

// `text` cut to its first `limit` characters followed by "..." when it is
// longer; unchanged otherwise.
std::string cutWithEllipsis(std::string_view text, size_t limit);

}  // namespace zamtab
