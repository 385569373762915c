// field_values.h: field values of the engine's record buffer as text, and
// text cells turned into field values: dates as YYYY-MM-DD, numbers in
// their shortest exact decimal form, memo texts whole, blank as empty.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tabengine.h"
#include "table_description.h"

namespace zamtab {

// One field of a record, as text.
struct FieldValue {
  bool blank = true;
  std::string text;       // "" when blank
  bool isNumber = false;  // text is a finite number (written bare in JSON)
  double numeric = 0;     // short, number, date (its day number): the value, for ordering
};

// Reads field `field` (from 1) of type `type` from record buffer `buffer`.
// Memo texts are read whole, up to their first NUL byte. Throws ToolError
// when the engine refuses.
FieldValue readFieldValue(uint16_t buffer, int16_t field, FieldType type);

// Reads every field of the buffer by `types` (field i + 1 has types[i]).
std::vector<FieldValue> readFieldValues(uint16_t buffer, const std::vector<FieldType> &types);

// A value ready to go into a record buffer.
struct CellValue {
  FieldType type{TE_FIELD_ALPHA, 0};
  bool blank = true;
  std::string text;  // alpha, memo
  int16_t shortValue = 0;
  double number = 0;
  int32_t date = 0;  // the engine's day number
};

// Turns `cell` into a value of `type`: an empty cell is blank; alpha up to
// its width in bytes; S a whole number from -32767 to 32767; N a finite
// decimal number; D a real date written YYYY-MM-DD; memo any text. Blanks
// around numbers and dates are dropped. On failure returns false and sets
// `reason` ("is too long: ..." and the like) and leaves `value` unchanged.
// Only the part of `value` of the type's kind means anything afterwards
// (a value reused for many cells keeps its text's room).
bool parseCell(const std::string &cell, FieldType type, CellValue &value, std::string &reason);

// Puts `value` into field `field` of record buffer `buffer` (a blank value
// leaves the field blank); the engine's result code.
int16_t putCellValue(uint16_t buffer, int16_t field, const CellValue &value);

// The engine's day number as YYYY-MM-DD (needs an engine session).
std::string dateText(int32_t date);

// A number in its shortest form that reads back as the same double.
std::string numberText(double value);

}  // namespace zamtab
