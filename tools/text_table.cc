// text_table.cc: the aligned table of `zamtab dump`, `info` and `locks`.
#include "text_table.h"

#include <langinfo.h>

#include <algorithm>
#include <clocale>
#include <cstring>
#include <cwchar>

#include "plain_text.h"

namespace zamtab {
namespace {

// The code point of the valid UTF-8 sequence at text[i] and its length;
// length 0 when there is none.
struct Decoded {
  char32_t code = 0;
  size_t length = 0;
};

Decoded decodeUtf8(std::string_view text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return {lead, 1};
  size_t length = 0;
  char32_t code = 0;
  // Leads 0xC0 and 0xC1 are left out because they could only begin overlong two-byte forms, so the
  // overlong test below needs only lengths 3 and 4.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
  } else {
    return {};
  }
  if (i + length > text.size()) return {};
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return {};
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
  if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {};
  return {code, length};
}

// The columns of the character (or lone byte) at text[i] and its length.
size_t widthAt(std::string_view text, size_t i, size_t &length) {
  const Decoded decoded = decodeUtf8(text, i);
  // An undecodable byte counts as length 1, never 0, so the loops that step by `length` move on.
  length = decoded.length == 0 ? 1 : decoded.length;
  if (decoded.length == 0) return 1;
  // wcwidth answers by the LC_CTYPE locale, so useTerminalCharacterWidths has to run before
  // anything is measured. It gives 0 for combining marks and -1 for unprintable characters.
  const int width = wcwidth(static_cast<wchar_t>(decoded.code));
  return width < 0 ? 1 : static_cast<size_t>(width);
}

void printLine(std::ostream &out, const std::vector<std::string> &cells,
               const std::vector<TextColumn> &columns, const std::vector<size_t> &widths) {
  std::string line;
  for (size_t i = 0; i < columns.size(); ++i) {
    // A row shorter than the columns is filled with empty cells; surplus cells are dropped.
    // Controls are blanked before measuring, as in measure, so both widths agree.
    const std::string cell = i < cells.size() ? blankControls(cells[i]) : "";
    const size_t width = displayWidth(cell);
    // The comparison keeps the unsigned subtraction from wrapping when a cell is wider than what
    // was measured; such a cell pushes the rest of its line right.
    const std::string padding(widths[i] > width ? widths[i] - width : 0, ' ');
    if (i > 0) line += "  ";
    line += columns[i].alignRight ? padding + cell : cell + padding;
  }
  // For an all-blank line the search gives npos, and npos + 1 wraps to 0, which erases the whole
  // line.
  line.erase(line.find_last_not_of(' ') + 1);
  out << line << '\n';
}

}  // namespace

void useTerminalCharacterWidths() {
  if (std::setlocale(LC_CTYPE, "") && std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0) return;
  std::setlocale(LC_CTYPE, "C.UTF-8");
}

size_t displayWidth(std::string_view text) {
  size_t width = 0;
  for (size_t i = 0, length = 0; i < text.size(); i += length) width += widthAt(text, i, length);
  return width;
}

std::string cutWithEllipsis(std::string_view text, size_t limit) {
  if (displayWidth(text) <= limit) return std::string(text);
  size_t end = 0, shown = 0;
  while (end < text.size()) {
    size_t length = 0;
    const size_t width = widthAt(text, end, length);
    // A wide character that would straddle the limit is left out whole: with limit 3, two wide
    // characters give one plus the dots, 5 columns in all. The dots are not counted in the limit.
    if (shown + width > limit) break;
    shown += width;
    end += length;
  }
  return std::string(text.substr(0, end)) + "...";
}

TextTable::TextTable(std::vector<TextColumn> columns) : columns_(std::move(columns)) {
  // Reads columns_ because the parameter has been moved from. This gives widths_ one entry per
  // column, which printLine relies on.
  for (const TextColumn &column : columns_) widths_.push_back(displayWidth(column.title));
}

void TextTable::measure(const std::vector<std::string> &cells) {
  for (size_t i = 0; i < cells.size() && i < columns_.size(); ++i)
    widths_[i] = std::max(widths_[i], displayWidth(blankControls(cells[i])));
}

void TextTable::addRow(std::vector<std::string> cells) {
  measure(cells);
  rows_.push_back(std::move(cells));
}

void TextTable::printHeader(std::ostream &out) const {
  std::vector<std::string> titles, dashes;
  for (size_t i = 0; i < columns_.size(); ++i) {
    titles.push_back(columns_[i].title);
    // The dashes take the widths known now, so rows measured after the header no longer line up
    // with it.
    dashes.push_back(std::string(widths_[i], '-'));
  }
  printLine(out, titles, columns_, widths_);
  printLine(out, dashes, columns_, widths_);
}

void TextTable::printRow(std::ostream &out, const std::vector<std::string> &cells) const {
  printLine(out, cells, columns_, widths_);
}

void TextTable::print(std::ostream &out) const {
  printHeader(out);
  for (const auto &row : rows_) printRow(out, row);
}

}  // namespace zamtab
