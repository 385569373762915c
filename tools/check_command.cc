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
#include <sstream>

#include "commands.h"
#include "engine_session.h"
#include "engine_text.h"
#include "examine_report.h"
#include "json_text.h"
#include "plain_text.h"
#include "report_format.h"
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
  std::string format = "text";
};

struct IndexFindings {
  int16_t number = 0;
  std::vector<std::string> problems;
};

struct CheckReport {
  std::vector<std::string> storage;
  int16_t openResult = 0;  // the engine's open in primary order: 7 and 8 are the stamp
  std::vector<IndexFindings> indexes;

  // Another session holds the table: it was not checked, and it is not
  // damaged for that.
  bool inUse() const { return meansInUse(openResult); }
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
  const ExamineReport<TeCheckReport> found =
      examineTable<TeCheckReport>(table, [](const char *name, TeCheckReport **report) {
        return te_examine_check(name, kStorageFindings, kIndexFindings, report);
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
    out << escapeControls(what) << ": ok\n";
    return;
  }
  out << escapeControls(what) << ": " << problemCount(problems.size()) << '\n';
  for (const std::string &problem : problems) out << "  " << escapeControls(problem) << '\n';
}

std::string stampText(const TableCatalog &catalog, const CheckReport &report) {
  if (report.openResult == TE_ERR_PRIMARY_INDEX_OUT_OF_DATE) return "missing or out of date";
  if (report.openResult == TE_ERR_PRIMARY_INDEX_CORRUPTED) return "unreadable";
  if (report.openResult != 0 && report.openResult != TE_ERR_TABLE_LOCKED) return "not checked";
  return catalog.primaryKey.empty() ? "none needed (no primary key)" : "ok";
}

void printReport(std::ostream &out, const TableCatalog &catalog, const CheckReport &report) {
  printFindings(out, "storage integrity", report.storage);
  out << "primary index stamp: " << stampText(catalog, report) << '\n';
  if (report.inUse())
    out << "indexes: not checked: the table is in use by another session: "
        << engineText(report.openResult) << '\n';
  else if (report.openResult != 0 && !report.stampDamaged())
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

// One check's findings as a JSON object.
std::string reportJson(const TableCatalog &catalog, const CheckReport &report) {
  std::vector<std::string> indexes;
  for (const IndexFindings &findings : report.indexes)
    indexes.push_back(JsonObject()
                          .number("number", findings.number)
                          .text("label", indexLabel(catalog, findings.number))
                          .raw("problems", jsonStrings(findings.problems))
                          .str());
  return JsonObject()
      .raw("storage", jsonStrings(report.storage))
      .text("stamp", stampText(catalog, report))
      .number("openResult", report.openResult)
      .text("openText", engineText(report.openResult))
      .boolean("inUse", report.inUse())
      .raw("indexes", jsonArray(indexes))
      .boolean("sound", report.sound())
      .str();
}

// What `check --format json` prints: the check, what was rebuilt and the
// check after the repair (null without one).
struct CheckJson {
  std::string table;
  std::string check;
  std::vector<std::string> rebuilt;
  std::string afterRepair = "null";
  std::string str() const {
    return JsonObject()
               .text("table", table)
               .raw("check", check)
               .raw("rebuilt", jsonStrings(rebuilt))
               .raw("afterRepair", afterRepair)
               .str() +
           "\n";
  }
};

void repair(std::ostream &out, const std::string &table, const TableCatalog &catalog,
            const CheckReport &report, CheckJson &json) {
  for (int16_t number : indexesToRebuild(catalog, report)) {
    checkEngine(te_examine_rebuild_index(table.c_str(), number),
                table + (number == 0 ? ": rebuilding the primary key"
                                     : ": rebuilding index " + std::to_string(number)),
                table);
    const std::string what =
        number == 0 ? "the primary key and its stamp" : indexLabel(catalog, number);
    out << "rebuilt " << escapeControls(what) << '\n';
    json.rebuilt.push_back(what);
  }
}

// Checks (and repairs) writing the text report to `out` and the JSON
// document to `json`; throws ToolError with the exit code.
void checkTable(std::ostream &out, const std::string &table, const TableCatalog &catalog,
                bool wantRepair, CheckJson &json) {
  out << "Table: " << table << '\n';
  CheckReport report = runChecks(table);
  printReport(out, catalog, report);
  json.check = reportJson(catalog, report);
  if (report.sound()) {
    out << "The table is sound.\n";
    return;
  }
  if (report.inUse())
    throw ToolError(table +
                        ": in use by another session, not checked whole; check it again "
                        "when it is free",
                    kExitInUse);
  if (!wantRepair)
    throw ToolError(table + ": problems found; `zamtab check --repair` rebuilds what is damaged",
                    kExitProblems);
  out << "\nRepairing:\n";
  repair(out, table, catalog, report, json);
  out << "\nAfter the repair:\n";
  report = runChecks(table);
  printReport(out, catalog, report);
  json.afterRepair = reportJson(catalog, report);
  if (!report.sound())
    throw ToolError(table +
                    ": damage remains that rebuilding the indexes does not mend; "
                    "restore the table from a copy");
  out << "The table is sound.\n";
}

void runCheck(const CheckOptions &options) {
  EngineSession session;
  const std::string table = resolveTableName(options.table);
  const TableCatalog catalog = readCatalog(table);
  CheckJson json{table, "null", {}, "null"};
  if (!wantsJson(options.format))
    return checkTable(std::cout, table, catalog, options.repair, json);
  std::ostringstream text;  // not shown
  try {
    checkTable(text, table, catalog, options.repair, json);
  } catch (const ToolError &) {
    std::cout << json.str();
    throw;
  }
  std::cout << json.str();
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
  addReportFormat(*check, options->format);
  check->callback([options] { runCheck(*options); });
}

}  // namespace zamtab
