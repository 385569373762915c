// table_samples.h: the sample table records the table tests (scripted and
// end to end) work with.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "table_definition.h"
#include "zamtable.h"

namespace zt::testing {

// Fields ID (N), NAME (A20), CITY (A20): primary key ID, a secondary index
// on CITY in slot 2 (the engine numbers it 3, after its field), a
// composite index on NAME and CITY in slot 5, and an empty slot 0 whose
// count is not zero.
struct OrdersDefinition : TableDefinition {
  OrdersDefinition()
      : TableDefinition({{"ID", "N"}, {"NAME", "A20"}, {"CITY", "A20"}}, {1},
                        {{0, {}, 3}, {2, {3}}, {5, {2, 3}}}) {}
};

// A closed DbTable named `name` (cut to 127 characters) in `openMode`.
inline DbTable closedTable(const std::string &name, int8_t openMode) {
  DbTable table{};
  std::memcpy(table.name, name.data(), std::min<size_t>(name.size(), sizeof table.name - 1));
  table.openMode = openMode;
  return table;
}

// The table's state pointer, read by value: the field is packed, so no
// reference to it may be bound (as the test macros would).
inline DatabasePointer *stateOf(const DbTable &table) {
  return table.databasePointer;
}

// A table name of `length` characters.
inline std::string longName(size_t length) {
  return std::string(length, 'L');
}

}  // namespace zt::testing
