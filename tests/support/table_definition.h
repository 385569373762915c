// table_definition.h: a DbDefinition that owns what it points to, for the
// tests' sample tables: field names and types, the primary key's fields and
// the secondary index slots, given as plain lists.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "zamtable.h"

namespace zt::testing {

// One secondary index slot: the slot number (0..kMaxSecondaryIndexes-1),
// its field numbers and the count the slot says (the field count unless a
// test wants a slot whose pointer is null and whose count is not).
struct SecondarySlot {
  int slot = 0;
  std::vector<int16_t> fields;
  int16_t count = -1;  // -1: the number of fields
};

class TableDefinition {
 public:
  // `fields`: (name, type) pairs in field order; `primary`: the primary
  // key's field numbers (none for an unkeyed table).
  TableDefinition(const std::vector<std::pair<std::string, std::string>> &fields,
                  std::vector<int16_t> primary, std::vector<SecondarySlot> secondaries = {})
      : primary_(std::move(primary)), secondaries_(std::move(secondaries)) {
    for (const auto &[name, type] : fields) {
      names_.emplace_back(name);
      types_.emplace_back(type);
    }
    for (size_t i = 0; i < names_.size(); ++i) {
      namePointers_.push_back(names_[i].data());
      typePointers_.push_back(types_[i].data());
    }
    definition.fieldNames = namePointers_.data();
    definition.fieldTypes = typePointers_.data();
    definition.fieldCount = static_cast<int16_t>(names_.size());
    if (!primary_.empty())
      definition.primaryKey = {primary_.data(), static_cast<int16_t>(primary_.size())};
    for (SecondarySlot &secondary : secondaries_) {
      int16_t count =
          secondary.count >= 0 ? secondary.count : static_cast<int16_t>(secondary.fields.size());
      definition.secondaryIndexes[secondary.slot] = {
          secondary.fields.empty() ? nullptr : secondary.fields.data(), count};
    }
  }
  // The pointers refer to this object's own storage.
  TableDefinition(const TableDefinition &) = delete;
  TableDefinition &operator=(const TableDefinition &) = delete;

  DbDefinition definition{};

 private:
  std::vector<std::string> names_, types_;
  std::vector<char *> namePointers_, typePointers_;
  std::vector<int16_t> primary_;
  std::vector<SecondarySlot> secondaries_;
};

}  // namespace zt::testing
