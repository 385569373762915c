// field_types.cc: parsing and naming field types.
#include "field_types.h"

namespace te {

namespace {
// The width after the letter: decimal digits only, within 1..maxWidth.
std::optional<int> parseWidth(std::string_view digits, int maxWidth) {
  if (digits.empty()) return std::nullopt;
  int width = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    width = width * 10 + (c - '0');
    // Checking after every digit keeps the sum from overflowing: with a maxWidth of 255 it can
    // reach 2559 at most before it is refused. Leading zeros pass, so "0010" gives 10.
    if (width > maxWidth) return std::nullopt;
  }
  // Catches "0" and "000", which consist of digits but name no width.
  if (width < 1) return std::nullopt;
  return width;
}
}  // namespace

std::optional<FieldType> parseFieldType(std::string_view text) {
  // The limit counts the letter too, leaving room for seven digits.
  if (text.empty() || text.size() > kMaxFieldTypeLength) return std::nullopt;
  std::string_view rest = text.substr(1);
  switch (text[0]) {
    case 'A':
    case 'a':
      if (auto width = parseWidth(rest, 255)) return FieldType{FieldKind::Alpha, *width};
      return std::nullopt;
    case 'M':
    case 'm':
      if (auto width = parseWidth(rest, 240)) return FieldType{FieldKind::Memo, *width};
      return std::nullopt;
    case 'S':
    case 's':
      // A type without a width must be the letter alone, so "S1" is refused.
      return rest.empty() ? std::optional(FieldType{FieldKind::Short, 0}) : std::nullopt;
    case 'N':
    case 'n':
      return rest.empty() ? std::optional(FieldType{FieldKind::Number, 0}) : std::nullopt;
    case 'D':
    case 'd':
      return rest.empty() ? std::optional(FieldType{FieldKind::Date, 0}) : std::nullopt;
    default:
      return std::nullopt;
  }
}

// Gives one spelling for each type: "a0010" parsed and written back becomes "A10".
std::string fieldTypeText(const FieldType &type) {
  switch (type.kind) {
    case FieldKind::Alpha:
      return "A" + std::to_string(type.width);
    case FieldKind::Memo:
      return "M" + std::to_string(type.width);
    case FieldKind::Short:
      return "S";
    case FieldKind::Number:
      return "N";
    case FieldKind::Date:
      return "D";
  }
  return "";
}

// Short and Date share Integer, so the stored value alone does not tell them apart; the field's
// kind must be known.
SqlValue::Type storedType(FieldKind kind) {
  switch (kind) {
    case FieldKind::Alpha:
      return SqlValue::Type::Text;
    case FieldKind::Short:
    case FieldKind::Date:
      return SqlValue::Type::Integer;
    case FieldKind::Number:
      return SqlValue::Type::Real;
    case FieldKind::Memo:
      return SqlValue::Type::Blob;
  }
  return SqlValue::Type::Blob;
}

}  // namespace te
