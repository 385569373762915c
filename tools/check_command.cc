// check_command.cc: `zamtab check TABLE [--repair]`: SQLite's integrity
// check of the table's file, the primary index stamp, and that every index
// agrees with the records. With --repair, what is damaged is rebuilt
// through the engine (the primary key with its stamp, secondary and
// composite indexes) and the checks run again. Exit code 0 when the table
// is sound (after the repair), 2 when problems were found and not
// repaired, 1 when a repair did not mend them.
#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>
#include <set>

#include "commands.h"
#include "engine_session.h"
#include "engine_text.h"
#include "inspect_report.h"
#include "tabengine.h"
#include "table_description.h"
#include "table_name.h"
#include "tool_error.h"

namespace zamtab {
namespace {

constexpr int32_t kStorageFindings = 10;
constexpr int32_t kIndexFindings = 5;

struct CheckOptions {
  std::string table;
  bool repair = false;
};

struct IndexFindings {
  int16_t number = 0;
  std::vector<std::string> problems;
};

struct CheckReport {
  std::vector<std::string> storage;
  int16_t openResult = 0;  // the engine's open in primary order: 7 and 8 are the stamp
  std::vector<IndexFindings> indexes;

  bool stampDamaged() const {
    return openResult == TE_ERR_PRIMARY_INDEX_CORRUPTED ||
           openResult == TE_ERR_PRIMARY_INDEX_OUT_OF_DATE;
  }
  bool sound() const {
    if (!storage.empty() || openResult != 0) return false;
    for (const IndexFindings &findings : indexes)
      if (!findings.problems.empty()) return false;
    return true;
  }
};

std::vector<std::string> textsOf(const char *const *texts, int32_t count) {
  return std::vector<std::string>(texts, texts + count);
}

CheckReport runChecks(const std::string &table) {
  const InspectReport<TeCheckReport> found =
      inspectTable<TeCheckReport>(table, [](const char *name, TeCheckReport **report) {
        return te_inspect_check(name, kStorageFindings, kIndexFindings, report);
      });
  CheckReport report;
  report.storage = textsOf(found->storageProblems, found->storageProblemCount);
  report.openResult = found->openResult;
  for (int32_t i = 0; i < found->indexCount; ++i)
    report.indexes.push_back({found->indexes[i].number,
                              textsOf(found->indexes[i].problems, found->indexes[i].problemCount)});
  return report;
}

std::string indexLabel(const TableCatalog &catalog, int16_t indexNo) {
  const std::string number = "index " + std::to_string(indexNo);
  if (indexNo == 0)
    return number + (catalog.primaryKey.empty()
                         ? ", physical order"
                         : ", primary key on " + catalog.fieldNames(catalog.primaryKey));
  for (const IndexInfo &info : catalog.indexes)
    if (info.number == indexNo)
      return number + (info.composite ? ", composite " + info.name : ", secondary") + " on " +
             catalog.fieldNames(info.fields);
  return number;
}

std::string problemCount(size_t count) {
  return std::to_string(count) + (count == 1 ? " problem" : " problems");
}

void printFindings(std::ostream &out, const std::string &what,
                   const std::vector<std::string> &problems) {
  if (problems.empty()) {
    out << what << ": ok\n";
    return;
  }
  out << what << ": " << problemCount(problems.size()) << '\n';
  for (const std::string &problem : problems) out << "  " << problem << '\n';
}

std::string stampText(const TableCatalog &catalog, const CheckReport &report) {
  if (report.openResult == TE_ERR_PRIMARY_INDEX_OUT_OF_DATE) return "missing or out of date";
  if (report.openResult == TE_ERR_PRIMARY_INDEX_CORRUPTED) return "unreadable";
  if (report.openResult != 0) return "not checked";
  return catalog.primaryKey.empty() ? "none needed (no primary key)" : "ok";
}

void printReport(std::ostream &out, const TableCatalog &catalog, const CheckReport &report) {
  printFindings(out, "storage integrity", report.storage);
  out << "primary index stamp: " << stampText(catalog, report) << '\n';
  if (report.openResult != 0 && !report.stampDamaged())
    out << "indexes: not checked: the table does not open: " << engineText(report.openResult)
        << '\n';
  else if (report.stampDamaged())
    out << "indexes: not checked while the primary index stamp is damaged\n";
  for (const IndexFindings &findings : report.indexes)
    printFindings(out, indexLabel(catalog, findings.number), findings.problems);
}

// The maintained secondary and composite indexes.
std::vector<int16_t> maintainedIndexes(const TableCatalog &catalog) {
  std::vector<int16_t> numbers;
  for (const IndexInfo &index : catalog.indexes)
    if (index.maintained) numbers.push_back(index.number);
  return numbers;
}

// The indexes to rebuild: every maintained index when the storage itself
// has problems (rebuilding makes SQLite's indexes anew), the primary key
// for a damaged stamp, and each index with problems. The physical order of
// a table without a key is no index and cannot be rebuilt.
std::vector<int16_t> indexesToRebuild(const TableCatalog &catalog, const CheckReport &report) {
  const bool keyed = !catalog.primaryKey.empty();
  const bool storageDamaged = !report.storage.empty();
  std::set<int16_t> rebuild;
  if (keyed && (storageDamaged || report.stampDamaged())) rebuild.insert(0);
  if (storageDamaged)
    for (int16_t number : maintainedIndexes(catalog)) rebuild.insert(number);
  for (const IndexFindings &findings : report.indexes)
    if (!findings.problems.empty() && (findings.number != 0 || keyed))
      rebuild.insert(findings.number);
  return {rebuild.begin(), rebuild.end()};
}

void repair(std::ostream &out, const std::string &table, const TableCatalog &catalog,
            const CheckReport &report) {
  for (int16_t number : indexesToRebuild(catalog, report)) {
    checkEngine(te_inspect_rebuild_index(table.c_str(), number),
                table + (number == 0 ? ": rebuilding the primary key"
                                     : ": rebuilding index " + std::to_string(number)));
    out << "rebuilt "
        << (number == 0 ? "the primary key and its stamp" : indexLabel(catalog, number)) << '\n';
  }
}

void runCheck(const CheckOptions &options) {
  const std::string table = resolveTableName(options.table);
  EngineSession session;
  const TableCatalog catalog = readCatalog(table);
  std::cout << "Table: " << table << '\n';
  CheckReport report = runChecks(table);
  printReport(std::cout, catalog, report);
  if (report.sound()) {
    std::cout << "The table is sound.\n";
    return;
  }
  if (!options.repair)
    throw ToolError(table + ": problems found; `zamtab check --repair` rebuilds what is damaged",
                    kExitProblems);
  std::cout << "\nRepairing:\n";
  repair(std::cout, table, catalog, report);
  std::cout << "\nAfter the repair:\n";
  report = runChecks(table);
  printReport(std::cout, catalog, report);
  if (!report.sound())
    throw ToolError(table +
                    ": damage remains that rebuilding the indexes does not mend; "
                    "restore the table from a copy");
  std::cout << "The table is sound.\n";
}

}  // namespace

void addCheckCommand(CLI::App &app) {
  auto options = std::make_shared<CheckOptions>();
  CLI::App *check = app.add_subcommand(
      "check",
      "Checks the table: the storage's integrity, the primary index stamp, and that every "
      "index agrees with the records. Exit code 2 when problems are found.");
  check->add_option("TABLE", options->table, "The table: its path without extension")->required();
  check->add_flag("--repair", options->repair,
                  "Rebuild what is damaged (the table must not be open elsewhere)");
  check->callback([options] { runCheck(*options); });
}

}  // namespace zamtab
