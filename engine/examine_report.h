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

// The files of table `name` after checking the name: 33 null, 99 bad,
// 120 no data file (EngineError).
TablePaths examinedPaths(const char *name);
// A connection of its own to the table's file that may only read (PRAGMA
// query_only), for the examining operations. Throws SqlError.
std::unique_ptr<Connection> openExaminedFile(const Session &s, const TablePaths &paths);
// The table's identity, fields and indexes, read in a read transaction of
// a connection of its own that is closed again (EngineError 6 for a file
// that is no table).
TableInfo readExaminedCatalog(const Session &s, const TablePaths &paths);
// The public field kind (TE_FIELD_*) of an engine field kind.
int32_t publicFieldKind(FieldKind kind);

}  // namespace te
