// field_type.cc: reading and writing field type strings and field lists.
#include "field_type.h"

#include <cctype>

#include "plain_text.h"
#include "tool_error.h"

namespace zamtab {
namespace {

// Converts between type strings such as "M40" and a kind with its width, and reads whole field
// lists. A list is cut at its commas first, then each entry at its last colon, and what follows
// the colon goes to parseFieldType. That function answers a bad type with nullopt; parseFieldEntry
// turns this into a ToolError naming the field.
constexpr int kAlphaMaxWidth = 255;
constexpr int kMemoMaxWidth = 240;

// The width of "A20"-like types: 1..maxWidth in decimal digits only.
std::optional<int> parseWidth(std::string_view digits, int maxWidth) {
  // Three digits are enough for either limit and keep the sum far from overflow. Leading zeros
  // count as digits: "020" gives 20, "0020" is refused.
  if (digits.empty() || digits.size() > 3) return std::nullopt;
  int width = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    width = width * 10 + (c - '0');
  }
  if (width < 1 || width > maxWidth) return std::nullopt;
  return width;
}

FieldDefinition parseFieldEntry(std::string_view entry) {
  // The last colon divides the entry, so a name may hold colons itself: "a:b:S" is field "a:b" of
  // type S.
  const size_t colon = entry.rfind(':');
  const std::string_view name = trimBlanks(entry.substr(0, colon));
  if (colon == std::string_view::npos || name.empty())
    throw ToolError("field '" + std::string(entry) + "' is not of the form Name:TYPE");
  // Must come after the check above: with no colon found, colon + 1 would wrap to 0 and the whole
  // entry would pass as the type.
  const std::string_view type = trimBlanks(entry.substr(colon + 1));
  const std::optional<FieldType> parsed = parseFieldType(type);
  if (!parsed)
    throw ToolError("field '" + std::string(name) + "' has type '" + std::string(type) +
                    "'; types are A1..A255, S, N, D, M1..M240");
  return {std::string(name), *parsed};
}

}  // namespace

std::optional<FieldType> parseFieldType(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // The cast matters because toupper is undefined for negative values, which a plain char can have
  // for bytes above 127.
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  const std::string_view rest = text.substr(1);
  switch (letter) {
    case 'S':
    case 'N':
    case 'D':
      if (!rest.empty()) return std::nullopt;
      return FieldType{letter == 'S'   ? FieldKind::shortNumber
                       : letter == 'N' ? FieldKind::number
                                       : FieldKind::date,
                       0};
    case 'A':
    case 'M': {
      const std::optional<int> width =
          parseWidth(rest, letter == 'A' ? kAlphaMaxWidth : kMemoMaxWidth);
      if (!width) return std::nullopt;
      return FieldType{letter == 'A' ? FieldKind::alpha : FieldKind::memo, *width};
    }
    default:
      return std::nullopt;
  }
}

std::string fieldTypeText(FieldType type) {
  switch (type.kind) {
    case FieldKind::alpha:
      return std::string(1, 'A') += std::to_string(type.width);
    case FieldKind::memo:
      return std::string(1, 'M') += std::to_string(type.width);
    case FieldKind::shortNumber:
      return "S";
    case FieldKind::number:
      return "N";
    case FieldKind::date:
      return "D";
  }
  return "?";
}

bool alignsRight(FieldKind kind) {
  return kind == FieldKind::shortNumber || kind == FieldKind::number || kind == FieldKind::date;
}

std::vector<FieldDefinition> parseFieldList(std::string_view list) {
  std::vector<FieldDefinition> fields;
  while (true) {
    const size_t comma = list.find(',');
    // Parsing comes before the test for the end, so an empty list or a trailing comma yields an
    // empty entry, which throws.
    fields.push_back(parseFieldEntry(list.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return fields;
}

}  // namespace zamtab
