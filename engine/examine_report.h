// examine_report.h: what the te_examine_* reports have in common: the
// C++ object that owns a report's texts and arrays while the caller holds
// its C view, the list of live reports that te_examine_free consults, and
// the reading of a table's catalog for them.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "catalog.h"
#include "session.h"
#include "sqlite_util.h"
#include "table_paths.h"

namespace te {

// The owner of one report: keeps every text handed out through its C view
// at a stable address until the report is freed.
class ExamineReport {
 public:
  virtual ~ExamineReport() = default;
  // A copy of `text` that lives as long as the report.
  const char *keep(std::string text) { return texts_.emplace_back(std::move(text)).c_str(); }

 private:
  std::deque<std::string> texts_;
};

// Hands `report` over to the list of live reports under the address of
// its C view `view` (inside the report), where te_examine_free finds it.
void registerReport(const void *view, std::unique_ptr<ExamineReport> report);

// Hands `report` (an ExamineReport with its C view in `view`) over to the
// live reports and writes the view's address to *out.
template <class Report, class View>
void publishReport(std::unique_ptr<Report> report, View **out) {
  View *view = &report->view;
  registerReport(view, std::move(report));
  *out = view;
}

// Points a C view's count and array at `items`.
template <class Item>
void pointAt(int32_t &count, const Item *&array, const std::vector<Item> &items) {
  count = static_cast<int32_t>(items.size());
  array = items.data();
}

// The table a report is about: a table file, or a table on the server
// the session's tables live on (TABENGINE_SERVER).
struct ExaminedTable {
  TablePaths paths;        // a table file's; empty on the server
  std::string serverName;  // the name on the server (serverTableName); "" for a file
  int32_t number = 0;      // the table's number on the server
  bool onServer() const { return !serverName.empty(); }
};

// Table `name` after checking the name: 33 null, 99 bad, 120 no such
// table (EngineError).
ExaminedTable examinedTable(const Session &s, const char *name);
// A connection of its own to the table that may only read (SQLite's
// query_only; read-only transactions on the server, working in the table's
// schema). Throws SqlError, or EngineError 120 when the server no longer
// holds the table under its name.
std::unique_ptr<Connection> openExamined(const Session &s, const ExaminedTable &table);
// The table's identity, fields and indexes, read in a read transaction of
// a connection of its own that is closed again (EngineError 6 for a file
// that is no table).
TableInfo readExaminedCatalog(const Session &s, const ExaminedTable &table);
// The public field kind (TE_FIELD_*) of an engine field kind.
int32_t publicFieldKind(FieldKind kind);

}  // namespace te
