// csv_reader.cc: the RFC 4180 reader.
#include "csv_reader.h"

#include "tool_error.h"

namespace zamtab {
namespace {

constexpr int kEnd = std::char_traits<char>::eof();

std::string onLine(long line) {
  return "line " + std::to_string(line) + ": ";
}

}  // namespace

CsvReader::CsvReader(std::istream &input) : input_(input) {
  static const char kByteOrderMark[] = "\xEF\xBB\xBF";
  for (int i = 0; i < 3; ++i) {
    if (peek() != static_cast<unsigned char>(kByteOrderMark[i])) {
      // Not a mark: give back what was taken (at most two bytes).
      for (int back = 0; back < i; ++back) input_.rdbuf()->sungetc();
      bytesRead_ = 0;
      return;
    }
    get();
  }
}

// Bytes come straight from the stream's buffer: the stream's own get and
// peek check its state for every byte, which costs more than the rest of
// the reading.
int CsvReader::get() {
  const int c = input_.rdbuf()->sbumpc();
  if (c != kEnd) ++bytesRead_;
  if (c == '\n') ++line_;
  return c;
}

int CsvReader::peek() {
  return input_.rdbuf()->sgetc();
}

bool CsvReader::atRecordEnd() {
  const int c = peek();
  if (c == '\n') {
    get();
    return true;
  }
  if (c != '\r') return false;
  get();
  if (peek() == '\n')
    get();
  else
    ++line_;  // a lone CR ends a line too
  return true;
}

void CsvReader::readQuotedField(std::string &cell, long startLine) {
  get();  // the opening quote
  while (true) {
    const int c = get();
    if (c == kEnd) throw ToolError(onLine(startLine) + "a quoted field is never closed");
    if (c != '"') {
      cell.push_back(static_cast<char>(c));
      continue;
    }
    if (peek() != '"') break;
    get();
    cell.push_back('"');
  }
  const int after = peek();
  if (after != ',' && after != '\r' && after != '\n' && after != kEnd)
    throw ToolError(onLine(line_) + "text follows a closing quote");
}

void CsvReader::readPlainField(std::string &cell) {
  while (true) {
    const int c = peek();
    if (c == ',' || c == '\r' || c == '\n' || c == kEnd) return;
    if (c == '"') throw ToolError(onLine(line_) + "a quote inside a field that is not quoted");
    cell.push_back(static_cast<char>(get()));
  }
}

bool CsvReader::next(CsvRow &row) {
  if (peek() == kEnd) {
    row.cells.clear();
    return false;
  }
  row.line = line_;
  row.emptyLine = atRecordEnd();
  // The row's cells are reused, so their strings keep their room.
  size_t cells = 0;
  auto nextCell = [&]() -> std::string & {
    if (cells == row.cells.size()) row.cells.emplace_back();
    std::string &cell = row.cells[cells++];
    cell.clear();
    return cell;
  };
  if (row.emptyLine) {
    nextCell();
    row.cells.resize(cells);
    return true;
  }
  while (true) {
    std::string &cell = nextCell();
    if (peek() == '"')
      readQuotedField(cell, line_);
    else
      readPlainField(cell);
    if (peek() == ',') {
      get();
      continue;
    }
    atRecordEnd();
    row.cells.resize(cells);
    return true;
  }
}

}  // namespace zamtab
