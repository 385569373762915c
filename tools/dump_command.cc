// dump_command.cc: `zamtab dump TABLE [--from N] [--count M] [--format
// table|csv|json]`: the records in the table's order. The table view is
// aligned for a terminal and cuts memo texts to their inline width with an
// ellipsis; csv (RFC 4180, a header row of field names) and json (an array
// of objects) give memo texts whole. Dates are YYYY-MM-DD everywhere;
// blank values are empty (null in json). The records are streamed from
// one scan of the table (record_stream.h).
#include <CLI/CLI.hpp>
#include <iostream>
#include <map>
#include <memory>

#include "commands.h"
#include "csv_writer.h"
#include "engine_session.h"
#include "json_text.h"
#include "output.h"
#include "plain_text.h"
#include "record_stream.h"
#include "tabengine.h"
#include "table_description.h"
#include "table_name.h"
#include "text_table.h"

namespace zamtab {
namespace {

enum class DumpFormat { Table, Csv, Json };

struct DumpOptions {
  std::string table;
  int32_t from = 1;
  int32_t count = -1;
  std::string format = "table";
  std::string output = "-";
};

// Hands the chosen records to `visit`, streamed from one scan of the
// table.
void walkChosen(const std::string &table, const TableCatalog &catalog, const DumpOptions &options,
                const RecordVisit &visit) {
  OpenTable open(table, TE_OPEN_PRIMARY_ORDER);
  streamRecords(open, catalog, options.from, options.count, visit);
}

std::string tableCell(const FieldInfo &field, const FieldValue &value) {
  if (field.type.kind != TE_FIELD_MEMO) return value.text;
  return cutWithEllipsis(value.text, static_cast<size_t>(field.type.width));
}

std::vector<std::string> tableCells(const TableCatalog &catalog, int32_t number,
                                    const std::vector<FieldValue> &values) {
  std::vector<std::string> cells{std::to_string(number)};
  for (size_t i = 0; i < values.size(); ++i)
    cells.push_back(tableCell(catalog.fields[i], values[i]));
  return cells;
}

// Two walks, so that no more than one record is held: the first measures
// the columns, the second prints. Should another session change the
// records between them, a wider cell only pushes its line out of line.
void dumpAsTable(const std::string &table, const TableCatalog &catalog,
                 const DumpOptions &options) {
  std::vector<TextColumn> columns{{"#", true}};
  for (const FieldInfo &field : catalog.fields)
    columns.push_back({field.name, alignsRight(field.type.kind)});
  TextTable view(std::move(columns));
  walkChosen(table, catalog, options, [&](int32_t number, const std::vector<FieldValue> &values) {
    view.measure(tableCells(catalog, number, values));
  });
  view.printHeader(std::cout);
  walkChosen(table, catalog, options, [&](int32_t number, const std::vector<FieldValue> &values) {
    view.printRow(std::cout, tableCells(catalog, number, values));
    checkOutput();
  });
}

// On a terminal the cells' control characters (but line breaks and tabs)
// are shown as escapes; into a file or pipe they go as they are.
void dumpAsCsv(const std::string &table, const TableCatalog &catalog, const DumpOptions &options) {
  const bool toTerminal = outputIsTerminal();
  std::vector<std::string> header;
  for (const FieldInfo &field : catalog.fields) header.push_back(field.name);
  writeCsvRow(std::cout, header);
  walkChosen(table, catalog, options, [&](int32_t, const std::vector<FieldValue> &values) {
    std::vector<std::string> cells;
    for (const FieldValue &value : values)
      cells.push_back(toTerminal ? escapeControls(value.text, true) : value.text);
    writeCsvRow(std::cout, cells);
    checkOutput();
  });
}

std::string jsonValue(const FieldValue &value) {
  if (value.blank) return "null";
  return value.isNumber ? value.text : jsonString(value.text);
}

void dumpAsJson(const std::string &table, const TableCatalog &catalog, const DumpOptions &options) {
  bool first = true;
  std::cout << '[';
  walkChosen(table, catalog, options, [&](int32_t, const std::vector<FieldValue> &values) {
    std::cout << (first ? "\n  {" : ",\n  {");
    for (size_t i = 0; i < values.size(); ++i)
      std::cout << (i ? ", " : "") << jsonString(catalog.fields[i].name) << ": "
                << jsonValue(values[i]);
    std::cout << '}';
    checkOutput();
    first = false;
  });
  std::cout << (first ? "]\n" : "\n]\n");
}

void runDump(const DumpOptions &options) {
  EngineSession session;
  const std::string table = resolveTableName(options.table);
  const TableCatalog catalog = readCatalog(table);
  redirectOutput(options.output);
  const std::map<std::string, DumpFormat> formats{
      {"table", DumpFormat::Table}, {"csv", DumpFormat::Csv}, {"json", DumpFormat::Json}};
  switch (formats.at(options.format)) {
    case DumpFormat::Table:
      return dumpAsTable(table, catalog, options);
    case DumpFormat::Csv:
      return dumpAsCsv(table, catalog, options);
    case DumpFormat::Json:
      return dumpAsJson(table, catalog, options);
  }
}

}  // namespace

void addDumpCommand(CLI::App &app) {
  auto options = std::make_shared<DumpOptions>();
  CLI::App *dump = app.add_subcommand("dump", "Shows the table's records in the table's order.");
  dump->add_option("TABLE", options->table, "The table: its path without extension")->required();
  dump->add_option("--from", options->from, "Number of the first record to show (from 1)")
      ->check(CLI::Range(1, INT32_MAX));
  dump->add_option("--count", options->count, "How many records to show (default: all)")
      ->check(CLI::Range(0, INT32_MAX));
  dump->add_option("--format", options->format,
                   "table (aligned for a terminal, memo texts cut; the default), csv "
                   "(RFC 4180) or json")
      ->check(CLI::IsMember({"table", "csv", "json"}));
  dump->add_option("-o,--output", options->output,
                   "Write to this file instead of standard output (\"-\", the default: "
                   "standard output)");
  dump->callback([options] { runDump(*options); });
}

}  // namespace zamtab
