// examine_table.cc: te_examine_table: a table's fields, indexes, record
// count and files.
#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "engine_error.h"
#include "examine_report.h"
#include "text_input.h"

namespace te {
namespace {

// Builds the report of one table in a TableReport, whose vectors hold the arrays that its C view
// points to. te_examine_table reads the catalog first, fills the vectors from it, adds the record
// count and the files or schema, and only then points the view at the vectors and publishes the
// report. That order matters, because a vector that grows may move its items.
// te_examine_field_type stands apart: it parses a type text and touches no session or table.
struct TableReport : ExamineReport {
  TeTableInfo view{};
  std::vector<TeFieldInfo> fields;
  std::vector<TeIndexInfo> indexes;
  std::vector<std::vector<int16_t>> indexFields;
  std::vector<TeFileInfo> files;
};

void describeFields(TableReport &report, const Catalog &catalog) {
  for (const FieldDef &field : catalog.fields)
    report.fields.push_back({report.keep(field.name), report.keep(fieldTypeText(field.type)),
                             publicFieldKind(field.type.kind), field.type.width});
}

void addIndex(TableReport &report, const Catalog &catalog, const IndexDef &index) {
  // Numbers up to the field count belong to single-field indexes, which take their field's name.
  // In a table of 5 fields, index 3 is named after field 3, while index 6 is composite and keeps
  // its own name.
  const bool composite = index.no > catalog.fieldCount();
  std::string name = index.name;
  if (index.no > 0 && !composite && catalog.validField(index.no))
    name = catalog.field(index.no).name;
  report.indexFields.push_back(index.fields);
  // The field pointer stays null here; describeIndexes sets it after the last index is added.
  report.indexes.push_back({index.no, static_cast<int16_t>(index.fields.size()), nullptr,
                            report.keep(name), composite ? 1 : 0, index.caseSensitive ? 1 : 0,
                            index.maintained ? 1 : 0});
}

void describeIndexes(TableReport &report, const Catalog &catalog) {
  if (catalog.keyed()) {
    IndexDef key;
    // The key always covers the leading fields: a keyCount of 2 gives the fields 1 and 2.
    for (int no = 1; no <= catalog.keyCount; ++no) key.fields.push_back(static_cast<int16_t>(no));
    addIndex(report, catalog, key);
  }
  for (const auto &[number, index] : catalog.secondaries) addIndex(report, catalog, index);
  // addIndex appends to both vectors in step, so entry i of one belongs to entry i of the other.
  for (size_t i = 0; i < report.indexes.size(); ++i)
    report.indexes[i].fields = report.indexFields[i].data();
}

// The record count as a session that opens the table sees it; the open's
// result when it does not open.
void countRecords(TableReport &report, const char *name) {
  uint16_t handle = 0;
  report.view.countResult = te_table_open(name, &handle, TE_OPEN_PRIMARY_ORDER, 0);
  // A failed open does not fail the report: the code lands in countResult, recordCount keeps its
  // initial 0, and the rest is still delivered.
  if (report.view.countResult != kOk) return;
  report.view.countResult = te_record_count(handle, &report.view.recordCount);
  te_table_close(handle);
}

void listFiles(TableReport &report, const TablePaths &paths) {
  for (const std::string &path :
       {paths.db, paths.wal(), paths.shm(), paths.journal(), paths.px, paths.lck}) {
    struct stat info {};
    if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
      report.files.push_back({report.keep(path), static_cast<uint64_t>(info.st_size)});
  }
}

// A table on the server has no files: its one place is its schema, with
// the bytes of every table and index in it.
void listSchema(TableReport &report, const Session &s, const ExaminedTable &table) {
  std::unique_ptr<Connection> db = openExamined(s, table);
  // The aggregate yields a row even for a schema without tables, where coalesce turns the null sum
  // into 0. pg_total_relation_size already includes a table's indexes, so only relkind 'r' is
  // summed.
  Query schema(*db,
               "SELECT current_schema(), coalesce(sum(pg_total_relation_size(c.oid)), 0)::bigint "
               "FROM pg_catalog.pg_class c "
               "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
               "WHERE n.nspname = current_schema() AND c.relkind = 'r'");
  if (schema.next())
    report.files.push_back({report.keep(schema.text(0)),
                            static_cast<uint64_t>(std::max<int64_t>(schema.integer(1), 0))});
}

void listPlaces(TableReport &report, const Session &s, const ExaminedTable &table) {
  if (table.onServer())
    listSchema(report, s, table);
  else
    listFiles(report, table.paths);
}

}  // namespace
}  // namespace te

extern "C" int16_t te_examine_table(const char *name, TeTableInfo **info) {
  using namespace te;
  return guarded([&]() -> int16_t {
    Session &s = startedSession();
    const ExaminedTable examined = examinedTable(s, name);
    // Tested after the table lookup, so a bad name or a missing table is reported ahead of a null
    // `info`.
    if (!info) return kInvalidArgument;
    auto report = std::make_unique<TableReport>();
    const TableInfo table = readExaminedCatalog(s, examined);
    describeFields(*report, table.catalog);
    describeIndexes(*report, table.catalog);
    countRecords(*report, name);
    listPlaces(*report, s, examined);
    // The report lives on the heap, so these addresses stay valid when its unique_ptr moves into
    // the live reports. *info is written only by publishReport, hence left untouched on an earlier
    // failure.
    TeTableInfo &view = report->view;
    pointAt(view.fieldCount, view.fields, report->fields);
    pointAt(view.indexCount, view.indexes, report->indexes);
    pointAt(view.fileCount, view.files, report->files);
    publishReport(std::move(report), info);
    return kOk;
  });
}

extern "C" int16_t te_examine_field_type(const char *text, int32_t *kind, int32_t *width) {
  using namespace te;
  return guarded([&]() -> int16_t {
    if (!text || !kind || !width) return kInvalidArgument;
    const std::optional<std::string> bounded = boundedText(text, kMaxFieldTypeLength);
    if (!bounded) return kInvalidArgument;
    const std::optional<FieldType> type = parseFieldType(*bounded);
    if (!type) return kInvalidArgument;
    *kind = publicFieldKind(type->kind);
    *width = type->width;
    return kOk;
  });
}
