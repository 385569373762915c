// table_catalog.h: what a table is made of, read from its file NAME.db
// without changing it: fields with their names and types, the primary
// key, and the secondary and composite indexes with their numbers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "field_type.h"

namespace zamtab {

struct FieldInfo {
  std::string name;
  FieldType type;
};

struct IndexInfo {
  int16_t number = 0;           // field number, or a composite's number above the field count
  std::string name;             // the indexed field's or the composite's name
  std::vector<int16_t> fields;  // field numbers (from 1) in index order
  bool composite = false;       // defined on a field list (numbered above the field count)
  bool caseSensitive = true;
  bool maintained = true;
};

struct TableCatalog {
  std::vector<FieldInfo> fields;
  std::vector<int16_t> primaryKey;  // fields 1..n of the key; empty: not keyed
  std::vector<IndexInfo> indexes;   // secondary and composite indexes by number

  std::vector<FieldType> types() const;
  // "Name, Born" for field numbers {1, 3}.
  std::string fieldNames(const std::vector<int16_t> &numbers) const;
  // Every field's name, in field order, comma-separated.
  std::string allFieldNames() const;
};

// Reads the catalog of table `table` (a path without extension). Throws
// ToolError naming the table when it is missing or its file is not a
// table.
TableCatalog readCatalog(const std::string &table);

}  // namespace zamtab
