// csv_reader.h: reads comma-separated values as RFC 4180 defines them:
// fields separated by commas, records by CR LF (a bare LF is taken too),
// fields in double quotes may hold commas, line breaks and doubled quotes.
// A UTF-8 byte order mark at the start is skipped.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace zamtab {

struct CsvRow {
  std::vector<std::string> cells;
  long line = 0;           // the line of the file on which the row starts (from 1)
  bool emptyLine = false;  // the row was an empty line (one empty cell, not quoted)
};

class CsvReader {
 public:
  // Reads from `input`, which must outlive the reader.
  explicit CsvReader(std::istream &input);

  // Reads the next row into `row`; false at the end of the input. A row
  // that breaks the format (a quote inside an unquoted field, text after a
  // closing quote, a quote never closed) throws ToolError naming its line.
  bool next(CsvRow &row);

  // Bytes consumed so far (for progress).
  uint64_t bytesRead() const { return bytesRead_; }

 private:
  int get();
  int peek();
  void readQuotedField(std::string &cell, long startLine);
  void readPlainField(std::string &cell);
  // Consumes one record end (CR LF, LF or a lone CR) at the current place;
  // true when one was there.
  bool atRecordEnd();

  std::istream &input_;
  long line_ = 1;
  uint64_t bytesRead_ = 0;
};

}  // namespace zamtab
