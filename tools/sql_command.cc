// sql_command.cc: `zamtab sql TABLE "SELECT ..." [--format table|csv|json]`:
// one read-only SQL statement on the table's file (normally against its
// view `records`), run by the engine (te_sql_query), its result printed
// in the dump's formats. NULL is empty (null in json); integers and reals
// are numbers, reals in their shortest exact form; texts as they are;
// blobs as x'..' hex text. The table view cuts texts of more than 60
// characters with an ellipsis; csv and json give them whole (csv on a
// terminal with its control characters escaped, as dump does).
#include <CLI/CLI.hpp>
#include <cmath>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "csv_writer.h"
#include "engine_session.h"
#include "engine_text.h"
#include "field_values.h"
#include "json_text.h"
#include "output.h"
#include "plain_text.h"
#include "tabengine.h"
#include "table_name.h"
#include "text_table.h"
#include "tool_error.h"

namespace zamtab {
namespace {

struct SqlOptions {
  std::string table;
  std::string sql;
  std::string format = "table";
};

// The longest text the table view shows whole.
constexpr size_t kTableCellLimit = 60;

// One result value as text, and whether it is a number.
struct ResultCell {
  bool null = true;
  bool number = false;
  bool finite = true;
  std::string text;
};

std::string hexText(const char *bytes, int32_t size) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text = "x'";
  for (int32_t i = 0; i < size; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text + "'";
}

ResultCell cellOf(const TeSqlValue &value) {
  switch (value.type) {
    case TE_SQL_INTEGER:
      return {false, true, true, std::to_string(value.integer)};
    case TE_SQL_REAL:
      return {false, true, std::isfinite(value.real), numberText(value.real)};
    case TE_SQL_TEXT:
      return {false, false, true, std::string(value.bytes, static_cast<size_t>(value.size))};
    case TE_SQL_BLOB:
      return {false, false, true, hexText(value.bytes, value.size)};
    default:
      return {};
  }
}

// Receives the query's header and rows.
class ResultSink {
 public:
  virtual ~ResultSink() = default;
  virtual void header(const std::vector<std::string> &names) = 0;
  virtual void row(const std::vector<ResultCell> &cells) = 0;
  virtual void finish() = 0;
};

// The aligned table: columns whose values are all numbers align right.
class TableSink : public ResultSink {
 public:
  void header(const std::vector<std::string> &names) override {
    names_ = names;
    numeric_.assign(names.size(), true);
  }
  void row(const std::vector<ResultCell> &cells) override {
    std::vector<std::string> texts;
    for (size_t i = 0; i < cells.size(); ++i) {
      if (!cells[i].null && !cells[i].number) numeric_[i] = false;
      texts.push_back(cutWithEllipsis(cells[i].text, kTableCellLimit));
    }
    rows_.push_back(std::move(texts));
  }
  void finish() override {
    std::vector<TextColumn> columns;
    for (size_t i = 0; i < names_.size(); ++i)
      columns.push_back({names_[i], numeric_[i] && !rows_.empty()});
    TextTable view(std::move(columns));
    for (std::vector<std::string> &cells : rows_) view.addRow(std::move(cells));
    view.print(std::cout);
  }

 private:
  std::vector<std::string> names_;
  std::vector<bool> numeric_;
  std::vector<std::vector<std::string>> rows_;
};

class CsvSink : public ResultSink {
 public:
  void header(const std::vector<std::string> &names) override { writeCsvRow(std::cout, names); }
  void row(const std::vector<ResultCell> &cells) override {
    std::vector<std::string> texts;
    for (const ResultCell &cell : cells)
      texts.push_back(toTerminal_ ? escapeControls(cell.text, true) : cell.text);
    writeCsvRow(std::cout, texts);
    checkOutput();
  }
  void finish() override {}

 private:
  bool toTerminal_ = outputIsTerminal();
};

// An array of one object per row, the column names as keys.
class JsonSink : public ResultSink {
 public:
  void header(const std::vector<std::string> &names) override {
    for (const std::string &name : names) keys_.push_back(jsonString(name));
    std::cout << '[';
  }
  void row(const std::vector<ResultCell> &cells) override {
    std::cout << (first_ ? "\n  {" : ",\n  {");
    for (size_t i = 0; i < cells.size(); ++i)
      std::cout << (i ? ", " : "") << keys_[i] << ": " << value(cells[i]);
    std::cout << '}';
    checkOutput();
    first_ = false;
  }
  void finish() override { std::cout << (first_ ? "]\n" : "\n]\n"); }

 private:
  static std::string value(const ResultCell &cell) {
    if (cell.null) return "null";
    return cell.number && cell.finite ? cell.text : jsonString(cell.text);
  }
  std::vector<std::string> keys_;
  bool first_ = true;
};

std::unique_ptr<ResultSink> sinkFor(const std::string &format) {
  if (format == "csv") return std::make_unique<CsvSink>();
  if (format == "json") return std::make_unique<JsonSink>();
  return std::make_unique<TableSink>();
}

// The sink and what stopped it: no exception goes through the engine.
struct Receiver {
  ResultSink &sink;
  std::exception_ptr failure;
};

int32_t receiveRow(void *context, int64_t row, int32_t columnCount, const char *const *names,
                   const TeSqlValue *values) {
  auto &receiver = *static_cast<Receiver *>(context);
  try {
    if (row == 0) {
      receiver.sink.header(std::vector<std::string>(names, names + columnCount));
      return 0;
    }
    std::vector<ResultCell> cells;
    for (int32_t i = 0; i < columnCount; ++i) cells.push_back(cellOf(values[i]));
    receiver.sink.row(cells);
    return 0;
  } catch (...) {
    receiver.failure = std::current_exception();
    return 1;
  }
}

void runSql(const SqlOptions &options) {
  EngineSession session;
  const std::string table = resolveTableName(options.table);
  std::unique_ptr<ResultSink> sink = sinkFor(options.format);
  Receiver receiver{*sink, nullptr};
  char message[1024] = "";
  const int16_t code = te_sql_query(table.c_str(), options.sql.c_str(), receiveRow, &receiver,
                                    sizeof message, message);
  if (receiver.failure) std::rethrow_exception(receiver.failure);
  if (code != 0)
    throw ToolError(table, engineText(code) + (message[0] ? std::string(": ") + message : ""));
  sink->finish();
}

}  // namespace

void addSqlCommand(CLI::App &app) {
  auto options = std::make_shared<SqlOptions>();
  CLI::App *sql = app.add_subcommand(
      "sql", "Runs one read-only SQL statement on the table, normally against its view records.");
  sql->add_option("TABLE", options->table, "The table: its path without extension")->required();
  sql->add_option("SQL", options->sql, "One read-only statement, e.g. \"SELECT * FROM records\"")
      ->required();
  sql->add_option("--format", options->format,
                  "table (aligned for a terminal, long texts cut; the default), csv (RFC 4180) "
                  "or json")
      ->check(CLI::IsMember({"table", "csv", "json"}));
  sql->callback([options] { runSql(*options); });
}

}  // namespace zamtab
