// field_types.h: the field types of a table: alpha A1..A255, short S,
// number N, date D and memo M1..M240 (letter in either case, then decimal
// digits only for A and M).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "table_database.h"

namespace te {

enum class FieldKind : uint8_t { Alpha, Short, Number, Date, Memo };

struct FieldType {
  FieldKind kind = FieldKind::Alpha;
  int width = 0;  // characters of an alpha field, inline bytes of a memo field; 0 otherwise
  bool operator==(const FieldType &other) const = default;
};

// The longest type text accepted ("A255" and leading zeros such as "A0010").
inline constexpr size_t kMaxFieldTypeLength = 8;

// The type a type text names, nothing when it names none.
std::optional<FieldType> parseFieldType(std::string_view text);
// The type's text in upper case ("A10", "N").
std::string fieldTypeText(const FieldType &type);
// The kind of SQL value that stores values of this kind (the table
// database's column type for it: TableDatabase::sqlType).
SqlValue::Type storedType(FieldKind kind);

}  // namespace te
