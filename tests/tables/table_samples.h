// table_samples.h: the sample table records the table tests (scripted and
// end to end) work with.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "zamtable.h"

namespace zt::testing {

// Fields ID (N), NAME (A20), CITY (A20): primary key ID, a secondary index
// on CITY in slot 2 (the engine numbers it 3, after its field), a
// composite index on NAME and CITY in slot 5, and an empty slot 0 whose
// count is not zero.
struct OrdersDefinition {
  char *names[3] = {const_cast<char *>("ID"), const_cast<char *>("NAME"),
                    const_cast<char *>("CITY")};
  char *types[3] = {const_cast<char *>("N"), const_cast<char *>("A20"), const_cast<char *>("A20")};
  int16_t primary[1] = {1};
  int16_t city[1] = {3};
  int16_t nameCity[2] = {2, 3};
  DbDefinition definition{};

  OrdersDefinition() {
    definition.fieldNames = names;
    definition.fieldTypes = types;
    definition.fieldCount = 3;
    definition.primaryKey = {primary, 1};
    definition.secondaryIndexes[0] = {nullptr, 3};
    definition.secondaryIndexes[2] = {city, 1};
    definition.secondaryIndexes[5] = {nameCity, 2};
  }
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
