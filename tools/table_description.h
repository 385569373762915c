// table_description.h: what a table is made of, as the engine describes it
// (te_examine_table): fields with their names and types, the primary key,
// the secondary and composite indexes with their numbers, the record count
// and the table's files; and the field lists of `import --create`
// ("Name:A20,Age:S"), whose types the engine reads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zamtab {

// A field's type: its kind (TE_FIELD_*) and width (alpha and memo).
struct FieldType {
  int32_t kind = 0;
  int32_t width = 0;
};

// Whether values of this kind are shown right-aligned (numbers and dates).
bool alignsRight(int32_t kind);

struct FieldInfo {
  std::string name;
  std::string typeText;  // "A20", "S"
  FieldType type;
};

struct IndexInfo {
  int16_t number = 0;           // field number, or a composite's number above the field count
  std::string name;             // the indexed field's or the composite's name
  std::vector<int16_t> fields;  // field numbers (from 1) in index order
  bool composite = false;
  bool caseSensitive = true;
  bool maintained = true;
};

struct TableFile {
  std::string path;
  uint64_t size = 0;
};

struct TableCatalog {
  std::vector<FieldInfo> fields;
  std::vector<int16_t> primaryKey;  // fields 1..n of the key; empty: not keyed
  std::vector<IndexInfo> indexes;   // secondary and composite indexes by number
  int16_t countResult = 0;          // 0: recordCount holds; else why the table does not open
  int32_t recordCount = 0;
  std::vector<TableFile> files;

  std::vector<FieldType> types() const;
  // "Name, Born" for field numbers {1, 3}.
  std::string fieldNames(const std::vector<int16_t> &numbers) const;
  // Every field's name, in field order, comma-separated.
  std::string allFieldNames() const;
};

// Describes table `table` (a path without extension). Needs an engine
// session; throws ToolError naming the table when the engine refuses.
TableCatalog readCatalog(const std::string &table);

struct FieldDefinition {
  std::string name;
  std::string type;
};

// Reads a list "Name:TYPE,Name:TYPE,..." (blanks around names and types
// are dropped). Throws ToolError naming the first entry that is not of
// that form or whose type the engine does not take.
std::vector<FieldDefinition> parseFieldList(std::string_view list);

}  // namespace zamtab
