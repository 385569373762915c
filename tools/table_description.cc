// table_description.cc: the engine's description of a table as the tool
// uses it, and the field lists of `import --create`.
#include "table_description.h"

#include "examine_report.h"
#include "plain_text.h"
#include "tabengine.h"
#include "tool_error.h"

namespace zamtab {
namespace {

// Turns the engine's examine report into a TableCatalog, and the text of a field list into field
// definitions. readCatalog gets the report from examineTable and copies fields, indexes, record
// count and files out of it, so the catalog's own methods work on copied data. Separately,
// parseFieldList cuts its text at commas and hands each piece to parseFieldEntry, which lets the
// engine judge the type.
void takeFields(const TeTableInfo &info, TableCatalog &catalog) {
  for (int32_t i = 0; i < info.fieldCount; ++i) {
    const TeFieldInfo &field = info.fields[i];
    catalog.fields.push_back({field.name, field.type, {field.kind, field.width}});
  }
}

void takeIndexes(const TeTableInfo &info, TableCatalog &catalog) {
  for (int32_t i = 0; i < info.indexCount; ++i) {
    const TeIndexInfo &index = info.indexes[i];
    std::vector<int16_t> fields(index.fields, index.fields + index.fieldCount);
    // Number 0 is the primary key, which has its own place in the catalog and stays out of the
    // index list.
    if (index.number == 0) {
      catalog.primaryKey = std::move(fields);
      continue;
    }
    catalog.indexes.push_back({index.number, index.name, std::move(fields), index.composite != 0,
                               index.caseSensitive != 0, index.maintained != 0});
  }
}

FieldDefinition parseFieldEntry(std::string_view entry) {
  // The last colon separates the type, so a name may contain colons: "a:b:N" gives the name "a:b"
  // and the type "N".
  const size_t colon = entry.rfind(':');
  // Without a colon, substr takes the whole entry, so this line is valid before the test below
  // rejects it.
  const std::string_view name = trimBlanks(entry.substr(0, colon));
  if (colon == std::string_view::npos || name.empty())
    throw ToolError("field '" + std::string(entry) + "' is not of the form Name:TYPE");
  // Copied into a string because the engine call needs a terminating NUL, which a string_view does
  // not promise.
  const std::string type(trimBlanks(entry.substr(colon + 1)));
  int32_t kind = 0, width = 0;
  // Only the return code matters here; kind and width are required outputs that go unused, and the
  // definition keeps the type as text.
  if (te_examine_field_type(type.c_str(), &kind, &width) != 0)
    throw ToolError("field '" + std::string(name) + "' has type '" + type +
                    "'; types are A1..A255, S, N, D, M1..M240");
  return {std::string(name), type};
}

}  // namespace

bool alignsRight(int32_t kind) {
  return kind == TE_FIELD_SHORT || kind == TE_FIELD_NUMBER || kind == TE_FIELD_DATE;
}

std::vector<FieldType> TableCatalog::types() const {
  std::vector<FieldType> types;
  for (const FieldInfo &field : fields) types.push_back(field.type);
  return types;
}

std::string TableCatalog::fieldNames(const std::vector<int16_t> &numbers) const {
  std::string names;
  for (int16_t number : numbers) {
    if (!names.empty()) names += ", ";
    // Guards the vector access below; an unknown number appears as "#9" instead.
    const bool known = number >= 1 && static_cast<size_t>(number) <= fields.size();
    if (known) {
      names += fields[static_cast<size_t>(number) - 1].name;
    } else {
      names += '#';
      names += std::to_string(number);
    }
  }
  return names;
}

std::string TableCatalog::allFieldNames() const {
  std::vector<int16_t> numbers;
  for (size_t i = 1; i <= fields.size(); ++i) numbers.push_back(static_cast<int16_t>(i));
  return fieldNames(numbers);
}

TableCatalog readCatalog(const std::string &table) {
  const ExamineReport<TeTableInfo> info = examineTable<TeTableInfo>(table, te_examine_table);
  TableCatalog catalog;
  takeFields(*info, catalog);
  takeIndexes(*info, catalog);
  catalog.countResult = info->countResult;
  catalog.recordCount = info->recordCount;
  for (int32_t i = 0; i < info->fileCount; ++i)
    catalog.files.push_back({info->files[i].path, info->files[i].size});
  return catalog;
}

std::vector<FieldDefinition> parseFieldList(std::string_view list) {
  std::vector<FieldDefinition> fields;
  while (true) {
    const size_t comma = list.find(',');
    // An empty piece is rejected by parseFieldEntry, so an empty list or a trailing comma throws.
    // "Name:A20, Born:D" gives two entries, the blank before Born being trimmed there.
    fields.push_back(parseFieldEntry(list.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return fields;
}

}  // namespace zamtab
