// info_command.cc: `zamtab info TABLE`: the table's fields with their
// types, its indexes with their numbers (0 is the primary key), its record
// count and its files with their sizes.
#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>

#include "commands.h"
#include "engine_session.h"
#include "engine_text.h"
#include "table_description.h"
#include "table_name.h"
#include "text_table.h"
#include "tool_error.h"

namespace zamtab {
namespace {

struct InfoOptions {
  std::string table;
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

std::string indexKind(const IndexInfo &index) {
  std::string kind = index.composite ? "composite" : "secondary";
  if (!index.caseSensitive) kind += ", ignores case";
  if (!index.maintained) kind += ", not maintained";
  return kind;
}

void printIndexes(std::ostream &out, const TableCatalog &catalog) {
  out << "\nIndexes:\n";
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

void runInfo(const InfoOptions &options) {
  const std::string table = resolveTableName(options.table);
  EngineSession session;
  const TableCatalog catalog = readCatalog(table);
  std::cout << "Table: " << table << '\n' << "Records: " << recordCountText(catalog) << '\n';
  printFields(std::cout, catalog);
  printIndexes(std::cout, catalog);
  printFiles(std::cout, catalog);
}

}  // namespace

void addInfoCommand(CLI::App &app) {
  auto options = std::make_shared<InfoOptions>();
  CLI::App *info =
      app.add_subcommand("info",
                         "Shows the table's fields and types, its indexes with their numbers, "
                         "its record count and its files with their sizes.");
  info->add_option("TABLE", options->table, "The table: its path without extension")->required();
  info->callback([options] { runInfo(*options); });
}

}  // namespace zamtab
