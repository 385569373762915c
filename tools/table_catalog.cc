// table_catalog.cc: reading the field list and the index catalog from the
// engine's tables te_fields and te_indexes in NAME.db.
#include "table_catalog.h"

#include <cctype>

#include "read_only_database.h"
#include "tool_error.h"

namespace zamtab {
namespace {

// Builds a TableCatalog directly from the engine's SQLite tables. readCatalog reads the fields
// before the indexes, because readIndexes needs the field count to recognise composite indexes and
// the field names to label unnamed ones. Damage found on the way is thrown as a ToolError, which
// readCatalog wraps in a message about the whole table.
constexpr int16_t kPrimaryIndex = 0;

// The engine keeps an index's fields as their numbers in a text: "1,3".
std::vector<int16_t> parseFieldNumbers(const std::string &text) {
  std::vector<int16_t> numbers;
  int value = -1;
  // The added comma flushes the last number: "1,3" is read as "1,3,", giving 1 and then 3. A value
  // of -1 means no digits are pending, so repeated separators add nothing.
  for (char c : text + ",") {
    if (std::isdigit(static_cast<unsigned char>(c))) {
      value = (value < 0 ? 0 : value * 10) + (c - '0');
      // Checked after each digit, so `value` cannot overflow and the cast to int16_t below is
      // exact. One number too large discards the whole list.
      if (value > 32767) return {};
    } else if (value >= 0) {
      numbers.push_back(static_cast<int16_t>(value));
      value = -1;
    }
  }
  return numbers;
}

void readFields(const ReadOnlyDatabase &db, TableCatalog &catalog) {
  Statement fields(db, "SELECT no, name, type FROM te_fields ORDER BY no");
  while (fields.next()) {
    const std::string type = fields.text(2);
    const std::optional<FieldType> parsed = parseFieldType(type);
    // Numbers must run 1, 2, 3 without a gap, because other code finds a field at position number
    // - 1. The catalog has to be empty on entry for this count to work.
    if (fields.integer(0) != static_cast<int64_t>(catalog.fields.size() + 1) || !parsed)
      throw ToolError(db.table(), "the field list is damaged");
    catalog.fields.push_back({fields.text(1), *parsed});
  }
  if (catalog.fields.empty()) throw ToolError(db.table(), "the field list is empty");
}

void readIndexes(const ReadOnlyDatabase &db, TableCatalog &catalog) {
  Statement indexes(db,
                    "SELECT no, name, fields, casesens, maintained FROM te_indexes ORDER BY no");
  while (indexes.next()) {
    IndexInfo index;
    index.number = static_cast<int16_t>(indexes.integer(0));
    index.name = indexes.text(1);
    index.fields = parseFieldNumbers(indexes.text(2));
    index.caseSensitive = indexes.integer(3) != 0;
    index.maintained = indexes.integer(4) != 0;
    // With five fields, index 3 belongs to field 3 and index 6 is a composite.
    index.composite = index.number > static_cast<int16_t>(catalog.fields.size());
    if (!index.composite && index.name.empty() && index.fields.size() == 1)
      index.name = catalog.fieldNames(index.fields);  // a single-field index: its field's name
    if (index.number == kPrimaryIndex)
      catalog.primaryKey = index.fields;
    else
      catalog.indexes.push_back(std::move(index));
  }
}

}  // namespace

std::vector<FieldType> TableCatalog::types() const {
  std::vector<FieldType> types;
  for (const FieldInfo &field : fields) types.push_back(field.type);
  return types;
}

std::string TableCatalog::fieldNames(const std::vector<int16_t> &numbers) const {
  std::string names;
  for (int16_t number : numbers) {
    if (!names.empty()) names += ", ";
    // A number without a field is shown rather than dropped: {1, 9} in a two-field table gives
    // "Name, #9".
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
  const ReadOnlyDatabase db(table);
  TableCatalog catalog;
  // The database is opened outside this block, so an error from opening it passes on unchanged.
  try {
    readFields(db, catalog);
    readIndexes(db, catalog);
  } catch (const ToolError &error) {
    throw ToolError(table, "not a table, or its file is damaged (" + error.detail() + ")");
  }
  return catalog;
}

}  // namespace zamtab
