// examine_report.cc: the live reports of the examination interface, their
// freeing, and the helpers every report shares.
#include "examine_report.h"

#include <map>

#include "engine_error.h"
#include "server_tables.h"
#include "table_store.h"

namespace te {
namespace {

// Owns each report from registerReport until te_examine_free, in one map shared by the whole
// process and keyed by the address the caller was given. Building a report starts with
// examinedTable, which settles whether the table is a file or lives on the server; its result then
// goes to openExamined, directly or through readExaminedCatalog, for a fresh connection each time.
std::map<const void *, std::unique_ptr<ExamineReport>> &liveReports() {
  static std::map<const void *, std::unique_ptr<ExamineReport>> reports;
  return reports;
}

}  // namespace

void registerReport(const void *view, std::unique_ptr<ExamineReport> report) {
  liveReports()[view] = std::move(report);
}

ExaminedTable examinedTable(const Session &s, const char *name) {
  ExaminedTable table;
  if (s.settings.onServer()) {
    table.serverName = serverTableName(name);
    std::unique_ptr<Connection> db = connectToServerCatalog(s.settings);
    std::optional<int32_t> number = serverTableNumber(*db, table.serverName);
    if (!number) fail(kTableNotFound);
    table.number = *number;
    return table;
  }
  table.paths = tablePaths(name);
  if (!isRegularFile(table.paths.db)) fail(kTableNotFound);
  return table;
}

std::unique_ptr<Connection> openExamined(const Session &s, const ExaminedTable &table) {
  if (!table.onServer()) {
    std::unique_ptr<Connection> db = openTableFile(table.paths, s.settings);
    db->execute("PRAGMA query_only = ON");
    return db;
  }
  std::unique_ptr<Connection> db = connectToServerCatalog(s.settings);
  // An empty optional compares unequal too, so a table dropped since examinedTable ran and one
  // re-created under another number both end here.
  if (serverTableNumber(*db, table.serverName) != table.number) fail(kTableNotFound);
  useTableSchema(*db, table.number, false);
  // The last argument, false, makes the setting outlast the current transaction, so later
  // transactions on this connection start read-only as well.
  Query(*db, "SELECT set_config('default_transaction_read_only', 'on', false)").run();
  return db;
}

TableInfo readExaminedCatalog(const Session &s, const ExaminedTable &table) {
  std::unique_ptr<Connection> db = openExamined(s, table);
  Transaction look(*db, TxKind::Read);
  return readTableInfo(*db);
}

int32_t publicFieldKind(FieldKind kind) {
  switch (kind) {
    case FieldKind::Alpha:
      return TE_FIELD_ALPHA;
    case FieldKind::Short:
      return TE_FIELD_SHORT;
    case FieldKind::Number:
      return TE_FIELD_NUMBER;
    case FieldKind::Date:
      return TE_FIELD_DATE;
    case FieldKind::Memo:
      return TE_FIELD_MEMO;
  }
  return 0;
}

}  // namespace te

extern "C" int16_t te_examine_free(const void *report) {
  return te::guarded([&]() -> int16_t {
    if (!report) return te::kOk;
    auto &reports = te::liveReports();
    auto found = reports.find(report);
    // The pointer serves only as a key and is never read through, so an address that is not in the
    // map is refused.
    if (found == reports.end()) return te::kInvalidArgument;
    reports.erase(found);
    return te::kOk;
  });
}
