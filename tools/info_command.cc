// info_command.cc: `zamtab info TABLE`: the table's fields with their
// types, its indexes with their numbers (0 is the primary key), its record
// count and its files with their sizes.
#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>

#include "commands.h"
#include "engine_session.h"
#include "engine_text.h"
#include "json_text.h"
#include "report_format.h"
#include "table_description.h"
#include "table_name.h"
#include "text_table.h"
#include "tool_error.h"

namespace zamtab {
namespace {

// Reads a table's catalog once and shows it as text tables or as one JSON object. The subcommand's
// callback hands the parsed options to runInfo, which starts an engine session, resolves the table
// name and reads the catalog; the print functions or infoJson then work from that one reading and
// do not change it. A record count that could not be had does not stop the report: both forms give
// the engine's reason in its place.
struct InfoOptions {
  std::string table;
  std::string format = "text";
};

std::string recordCountText(const TableCatalog &catalog) {
  if (catalog.countResult != 0) return "unknown (" + engineText(catalog.countResult) + ")";
  return std::to_string(catalog.recordCount);
}

void printFields(std::ostream &out, const TableCatalog &catalog) {
  TextTable fields({{"No", true}, {"Name"}, {"Type"}});
  for (size_t i = 0; i < catalog.fields.size(); ++i)
    fields.addRow({std::to_string(i + 1), catalog.fields[i].name, catalog.fields[i].typeText});
  out << "\nFields:\n";
  fields.print(out);
}

// The flags add to the text in a fixed order, so a composite index with neither flag set reads
// "composite, ignores case, not maintained". The JSON form keeps the bare kind and gives the flags
// as booleans of their own.
std::string indexKind(const IndexInfo &index) {
  std::string kind = index.composite ? "composite" : "secondary";
  if (!index.caseSensitive) kind += ", ignores case";
  if (!index.maintained) kind += ", not maintained";
  return kind;
}

void printIndexes(std::ostream &out, const TableCatalog &catalog) {
  out << "\nIndexes:\n";
  // Both must be empty: a keyed table without other indexes still gets its table, with the one row
  // for the primary key.
  if (catalog.primaryKey.empty() && catalog.indexes.empty()) {
    out << "none\n";
    return;
  }
  TextTable indexes({{"No", true}, {"Name"}, {"Fields"}, {"Kind"}});
  if (!catalog.primaryKey.empty())
    indexes.addRow({"0", "(primary key)", catalog.fieldNames(catalog.primaryKey), "primary"});
  for (const IndexInfo &index : catalog.indexes)
    indexes.addRow({std::to_string(index.number), index.name, catalog.fieldNames(index.fields),
                    indexKind(index)});
  indexes.print(out);
}

void printFiles(std::ostream &out, const TableCatalog &catalog) {
  TextTable files({{"File"}, {"Bytes", true}});
  for (const TableFile &file : catalog.files) files.addRow({file.path, std::to_string(file.size)});
  out << "\nFiles:\n";
  files.print(out);
}

std::string indexJson(const TableCatalog &catalog, const IndexInfo &index,
                      const std::string &kind) {
  std::vector<std::string> fields;
  // Asks for one name at a time, so that each field becomes its own element of the JSON array
  // instead of part of one joined text.
  for (int16_t field : index.fields) fields.push_back(catalog.fieldNames({field}));
  return JsonObject()
      .number("number", index.number)
      .text("name", index.name)
      .raw("fields", jsonStrings(fields))
      .text("kind", kind)
      .boolean("caseSensitive", index.caseSensitive)
      .boolean("maintained", index.maintained)
      .str();
}

// The whole description as one JSON object.
std::string infoJson(const std::string &table, const TableCatalog &catalog) {
  std::vector<std::string> fields, indexes, files;
  for (size_t i = 0; i < catalog.fields.size(); ++i)
    fields.push_back(JsonObject()
                         .number("number", static_cast<int64_t>(i + 1))
                         .text("name", catalog.fields[i].name)
                         .text("type", catalog.fields[i].typeText)
                         .str());
  // The primary key is kept apart from the catalog's index list, so an entry with number 0 and an
  // empty name is built for it; the flags not given here take their defaults from IndexInfo.
  if (!catalog.primaryKey.empty())
    indexes.push_back(indexJson(catalog, {0, "", catalog.primaryKey}, "primary"));
  for (const IndexInfo &index : catalog.indexes)
    indexes.push_back(indexJson(catalog, index, index.composite ? "composite" : "secondary"));
  for (const TableFile &file : catalog.files)
    files.push_back(JsonObject().text("path", file.path).number("bytes", int64_t(file.size)).str());
  JsonObject info;
  info.text("table", table);
  // Both keys are written in either case, one of them null: a count of 12 gives records 12 and
  // recordsUnknown null, while a failed count gives records null and the reason as text. A reader
  // can thus tell an unknown count from 0.
  if (catalog.countResult == 0)
    info.number("records", catalog.recordCount).null("recordsUnknown");
  else
    info.null("records").text("recordsUnknown", engineText(catalog.countResult));
  return info.raw("fields", jsonArray(fields))
             .raw("indexes", jsonArray(indexes))
             .raw("files", jsonArray(files))
             .str() +
         "\n";
}

void runInfo(const InfoOptions &options) {
  // Declared first, so that the session covers the name lookup and the catalog reading and ends
  // only after the output is written.
  EngineSession session;
  const std::string table = resolveTableName(options.table);
  const TableCatalog catalog = readCatalog(table);
  // Returns before the text form starts, so that standard output holds nothing but the JSON
  // object.
  if (wantsJson(options.format)) {
    std::cout << infoJson(table, catalog);
    return;
  }
  std::cout << "Table: " << table << '\n' << "Records: " << recordCountText(catalog) << '\n';
  printFields(std::cout, catalog);
  printIndexes(std::cout, catalog);
  printFiles(std::cout, catalog);
}

}  // namespace

void addInfoCommand(CLI::App &app) {
  // Shared because parsing happens after this function has returned: CLI11 writes into these
  // members then, and the callback's copy of the pointer keeps them alive until runInfo has used
  // them.
  auto options = std::make_shared<InfoOptions>();
  CLI::App *info =
      app.add_subcommand("info",
                         "Shows the table's fields and types, its indexes with their numbers, "
                         "its record count and its files with their sizes.");
  info->add_option("TABLE", options->table, "The table: its path without extension")->required();
  addReportFormat(*info, options->format);
  info->callback([options] { runInfo(*options); });
}

}  // namespace zamtab
