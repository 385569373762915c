// index_check.h: whether an index of a table agrees with its records, seen
// through the engine: walking the table in the index's order visits every
// record once, in order of the index's fields; each record's number is its
// place in that walk; and going to record number k gives the k-th record
// of the walk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "table_catalog.h"

namespace zamtab {

// An index to check: 0 is the primary order (key order for a keyed table,
// the physical order otherwise).
struct IndexUnderCheck {
  int16_t number = 0;
  std::vector<int16_t> fields;  // the fields it orders by; empty: no order to check
  bool caseSensitive = true;
};

// The indexes of the catalog that the engine keeps up to date: the primary
// order, then each maintained secondary and composite index (a composite
// that was only defined is no order of the table yet).
std::vector<IndexUnderCheck> indexesOf(const TableCatalog &catalog);

// What is wrong between `index` and the records (at most `limit`
// findings); empty when they agree. Needs an engine session; throws
// ToolError when the engine cannot open the table on that index.
std::vector<std::string> indexProblems(const std::string &table, const TableCatalog &catalog,
                                       const IndexUnderCheck &index, size_t limit);

}  // namespace zamtab
