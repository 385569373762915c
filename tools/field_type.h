// field_type.h: a field's type string ("A20", "S", "N", "D", "M40") read
// into its kind and width, and the field lists of `import --create`
// ("Name:A20,Age:S").
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zamtab {

enum class FieldKind { alpha, shortNumber, number, date, memo };

struct FieldType {
  FieldKind kind;
  int width;  // alpha: its characters; memo: its inline characters; else 0
};

// The type read from `text`: A1..A255, S, N, D, M1..M240, the letter in
// either case and the width in decimal digits only. Nullopt for anything
// else.
std::optional<FieldType> parseFieldType(std::string_view text);

// The type string in the engine's spelling: upper-case letter, then the
// width for A and M.
std::string fieldTypeText(FieldType type);

// Whether values of this kind are shown right-aligned (numbers and dates).
bool alignsRight(FieldKind kind);

struct FieldDefinition {
  std::string name;
  FieldType type;
};

// Reads a list "Name:TYPE,Name:TYPE,..." (blanks around names and types
// are dropped). Throws ToolError naming the first entry that is not of
// that form or has no valid type.
std::vector<FieldDefinition> parseFieldList(std::string_view list);

}  // namespace zamtab
