// text_table.cc: the aligned table of `zamtab dump` and `zamtab info`.
#include "text_table.h"

#include <algorithm>

namespace zamtab {
namespace {

bool isContinuationByte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

std::string onOneLine(std::string text) {
  for (char &c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return text;
}

void printLine(std::ostream &out, const std::vector<std::string> &cells,
               const std::vector<TextColumn> &columns, const std::vector<size_t> &widths) {
  std::string line;
  for (size_t i = 0; i < cells.size(); ++i) {
    const std::string padding(widths[i] - displayWidth(cells[i]), ' ');
    if (i > 0) line += "  ";
    line += columns[i].alignRight ? padding + cells[i] : cells[i] + padding;
  }
  line.erase(line.find_last_not_of(' ') + 1);
  out << line << '\n';
}

}  // namespace

size_t displayWidth(std::string_view text) {
  return static_cast<size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return !isContinuationByte(c); }));
}

std::string cutWithEllipsis(std::string_view text, size_t limit) {
  if (displayWidth(text) <= limit) return std::string(text);
  size_t end = 0;
  for (size_t shown = 0; end < text.size(); ++end) {
    if (isContinuationByte(text[end])) continue;
    if (shown == limit) break;
    ++shown;
  }
  return std::string(text.substr(0, end)) + "...";
}

TextTable::TextTable(std::vector<TextColumn> columns) : columns_(std::move(columns)) {
  for (const TextColumn &column : columns_) widths_.push_back(displayWidth(column.title));
}

void TextTable::addRow(std::vector<std::string> cells) {
  cells.resize(columns_.size());
  for (size_t i = 0; i < cells.size(); ++i) {
    cells[i] = onOneLine(std::move(cells[i]));
    widths_[i] = std::max(widths_[i], displayWidth(cells[i]));
  }
  rows_.push_back(std::move(cells));
}

void TextTable::print(std::ostream &out) const {
  std::vector<std::string> titles, dashes;
  for (size_t i = 0; i < columns_.size(); ++i) {
    titles.push_back(columns_[i].title);
    dashes.push_back(std::string(widths_[i], '-'));
  }
  printLine(out, titles, columns_, widths_);
  printLine(out, dashes, columns_, widths_);
  for (const auto &row : rows_) printLine(out, row, columns_, widths_);
}

}  // namespace zamtab
