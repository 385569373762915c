// field_values.cc: reading and writing field values as text.
#include "field_values.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>

#include "engine_session.h"
#include "plain_text.h"
#include "tabengine.h"
#include "text_table.h"

namespace zamtab {
namespace {

// Moves field values between an engine record buffer and text. Reading picks a function by the
// field's kind and turns an engine blank into a default FieldValue. Writing has two steps:
// parseCell checks a cell and fills a CellValue without touching a record buffer, then
// putCellValue stores it. Engine failures while reading throw through checkEngine, whereas a cell
// that does not fit comes back as false with a reason, and a failed put as the engine's code.
constexpr int16_t kBlankShort = TE_BLANK_SHORT;
// Room for the widest alpha field, 255 characters, and its NUL.
constexpr int16_t kAlphaBufferSize = 256;
constexpr uint16_t kBlobChunk = 32768;

std::string fieldSubject(int16_t field) {
  return "field " + std::to_string(field);
}

// The cell as a failure message shows it: quoted, cut to 40 characters.
std::string quoted(std::string_view cell) {
  return "'" + cutWithEllipsis(cell, 40) + "'";
}

FieldValue present(std::string text, bool isNumber = false, double numeric = 0) {
  return FieldValue{false, std::move(text), isNumber, numeric};
}

FieldValue readAlpha(uint16_t buffer, int16_t field) {
  char text[kAlphaBufferSize] = "";
  checkEngine(te_get_alpha(buffer, field, kAlphaBufferSize, text), fieldSubject(field));
  // An empty alpha and a blank one cannot be told apart here; both are read as blank.
  if (text[0] == '\0') return {};
  return present(text);
}

FieldValue readShort(uint16_t buffer, int16_t field) {
  int16_t value = kBlankShort;
  checkEngine(te_get_short(buffer, field, &value), fieldSubject(field));
  if (value == kBlankShort) return {};
  return present(std::to_string(value), true, value);
}

FieldValue readNumber(uint16_t buffer, int16_t field) {
  double value = std::numeric_limits<double>::quiet_NaN();
  checkEngine(te_get_number(buffer, field, &value), fieldSubject(field));
  if (std::isnan(value)) return {};
  // An infinite value keeps its text but is not marked as a number, so the JSON dump writes it as
  // a quoted string; JSON has no literal for it.
  return present(numberText(value), std::isfinite(value), value);
}

FieldValue readDate(uint16_t buffer, int16_t field) {
  int32_t value = 0;
  checkEngine(te_get_date(buffer, field, &value), fieldSubject(field));
  if (value == TE_BLANK_DATE) return {};
  // Not marked as a number although the day value is passed along, so the JSON dump quotes the
  // date's text.
  return present(dateText(value), false, value);
}

// Reads the whole blob: chunk by chunk, as the engine counts 16 bits.
std::string readBlob(uint16_t blob, int16_t field) {
  int32_t size = 0;
  checkEngine(te_blob_size(blob, &size), fieldSubject(field));
  std::string bytes(static_cast<size_t>(size), '\0');
  for (int32_t offset = 0; offset < size;) {
    // The count must fit 16 bits, hence the chunks: 70000 bytes are read as 32768, 32768 and 4464.
    const uint16_t count = static_cast<uint16_t>(std::min<int32_t>(size - offset, kBlobChunk));
    checkEngine(te_blob_read(blob, count, offset, bytes.data() + offset), fieldSubject(field));
    offset += count;
  }
  return bytes;
}

FieldValue readMemo(uint16_t buffer, int16_t field) {
  uint16_t blob = 0;
  checkEngine(te_blob_open_read(buffer, field, &blob), fieldSubject(field));
  std::string bytes;
  try {
    bytes = readBlob(blob, field);
  } catch (...) {
    // The blob is closed on failure too, and the result of that close is ignored so that the first
    // error is the one reported.
    te_blob_close(blob, 0);
    throw;
  }
  checkEngine(te_blob_close(blob, 0), fieldSubject(field));
  // Only a blob with no bytes is blank. One holding just a NUL is a present value with empty text.
  if (bytes.empty()) return {};
  // If the blob holds no NUL, c_str() still ends in one, so strlen stays in bounds and the text is
  // kept whole.
  bytes.resize(std::strlen(bytes.c_str()));  // the text ends at its first NUL
  return present(std::move(bytes));
}

// The cell parsers below take the cell's text (a number's or a date's
// without its blanks) and, on success, set the value's part of their kind;
// only on failure do they build the reason, which costs more than the rest.

bool parseAlpha(std::string_view cell, FieldType type, CellValue &value, std::string &reason) {
  if (cell.size() > static_cast<size_t>(type.width)) {
    reason = "is too long: " + std::to_string(cell.size()) + " bytes, the field holds " +
             std::to_string(type.width);
    return false;
  }
  value.text.assign(cell);
  return true;
}

bool parseShort(std::string_view cell, CellValue &value, std::string &reason) {
  int number = 0;
  const auto [end, error] = std::from_chars(cell.data(), cell.data() + cell.size(), number);
  // Comparing `end` refuses trailing text such as "12x". A leading plus is refused as well, unlike
  // in parseNumber, and so is -32768, although an int16_t could hold it.
  if (error != std::errc() || end != cell.data() + cell.size() || number < -32767 ||
      number > 32767) {
    reason = "is not a whole number from -32767 to 32767: " + quoted(cell);
    return false;
  }
  value.shortValue = static_cast<int16_t>(number);
  return true;
}

bool parseNumber(std::string_view cell, CellValue &value, std::string &reason) {
  std::string_view digits = cell;
  // front() needs a cell that is not empty; parseCell calls the parsers only for such cells.
  if (digits.front() == '+') digits.remove_prefix(1);  // from_chars takes no plus sign
  double number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number,
                                            std::chars_format::general);
  // With the plus removed, "+-5" would be read as -5, so a minus right after it is refused. A lone
  // "+" leaves no digits, and from_chars fails on it.
  const bool signTwice = digits.size() < cell.size() && !digits.empty() && digits.front() == '-';
  // from_chars accepts "inf" and "nan", so the isfinite test is what keeps them out.
  if (error != std::errc() || end != digits.data() + digits.size() || signTwice ||
      !std::isfinite(number)) {
    reason = "is not a number: " + quoted(cell);
    return false;
  }
  value.number = number;
  return true;
}

// The number the `count` digits of `text` from `from` on make; -1 when one
// of them is not a digit.
int digitsValue(std::string_view text, size_t from, size_t count) {
  int number = 0;
  for (size_t i = from; i < from + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    number = number * 10 + (text[i] - '0');
  }
  return number;
}

bool parseDate(std::string_view cell, CellValue &value, std::string &reason) {
  // The shape is tested first because digitsValue indexes the text without checking its length.
  const bool shaped = cell.size() == 10 && cell[4] == '-' && cell[7] == '-';
  const int year = shaped ? digitsValue(cell, 0, 4) : -1;
  const int month = shaped ? digitsValue(cell, 5, 2) : -1;
  const int day = shaped ? digitsValue(cell, 8, 2) : -1;
  int32_t date = 0;
  // The digits are tested before the engine is asked, so it never gets a -1; its encoding then
  // decides whether the date is valid. Four digits at most always fit the int16_t casts.
  if (year < 0 || month < 0 || day < 0 ||
      te_date_encode(static_cast<int16_t>(month), static_cast<int16_t>(day),
                     static_cast<int16_t>(year), &date) != 0) {
    reason = "is not a date (YYYY-MM-DD): " + quoted(cell);
    return false;
  }
  value.date = date;
  return true;
}

// Writes the memo text and its NUL, as ZAMTABLE stores memo texts.
int16_t putMemo(uint16_t buffer, int16_t field, const std::string &text) {
  // The added NUL counts in the size, so an empty text still writes one byte.
  const std::string bytes = text + '\0';
  uint16_t blob = 0;
  const int32_t size = static_cast<int32_t>(bytes.size());
  int16_t result = te_blob_open_write(buffer, field, &blob, size, 0);
  if (result != 0) return result;
  for (int32_t offset = 0; offset < size && result == 0;) {
    const uint16_t count = static_cast<uint16_t>(std::min<int32_t>(size - offset, kBlobChunk));
    result = te_blob_write(blob, count, offset, bytes.data() + offset);
    offset += count;
  }
  // After a failed write the blob is closed with 0, as the readers close theirs; only a completely
  // written one is closed with 1 below.
  if (result != 0) {
    te_blob_close(blob, 0);
    return result;
  }
  return te_blob_close(blob, 1);
}

}  // namespace

std::string numberText(double value) {
  char text[64];
  // Without a precision, to_chars gives the shortest text that reads back as the same double, 0.1
  // as "0.1". That takes far fewer than 64 characters. It writes no NUL, so the end comes from
  // result.ptr.
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

std::string dateText(int32_t date) {
  int16_t month = 0, day = 0, year = 0;
  checkEngine(te_date_decode(date, &month, &day, &year), "date " + std::to_string(date));
  char text[16];
  // Zero padding keeps the form parseDate requires: 7 March 812 becomes "0812-03-07".
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
  return text;
}

FieldValue readFieldValue(uint16_t buffer, int16_t field, FieldType type) {
  switch (type.kind) {
    case TE_FIELD_ALPHA:
      return readAlpha(buffer, field);
    case TE_FIELD_SHORT:
      return readShort(buffer, field);
    case TE_FIELD_NUMBER:
      return readNumber(buffer, field);
    case TE_FIELD_DATE:
      return readDate(buffer, field);
    case TE_FIELD_MEMO:
      return readMemo(buffer, field);
  }
  return {};
}

std::vector<FieldValue> readFieldValues(uint16_t buffer, const std::vector<FieldType> &types) {
  std::vector<FieldValue> values;
  values.reserve(types.size());
  // The engine numbers fields from 1, so types[0] describes field 1; the types must be in the
  // table's field order.
  for (size_t i = 0; i < types.size(); ++i)
    values.push_back(readFieldValue(buffer, static_cast<int16_t>(i + 1), types[i]));
  return values;
}

bool parseCell(const std::string &cell, FieldType type, CellValue &value, std::string &reason) {
  // Blanks are dropped only around numbers and dates. A cell of two spaces is therefore blank for
  // a date field but stays two spaces of text in an alpha field.
  const bool numeric = type.kind != TE_FIELD_ALPHA && type.kind != TE_FIELD_MEMO;
  const std::string_view text = numeric ? trimBlanks(cell) : std::string_view(cell);
  // Refused because a NUL would cut the text short: alpha text is passed on as a C string, and
  // readMemo stops at the first NUL.
  if (text.find('\0') != std::string_view::npos) {
    reason = "holds a NUL byte";
    return false;
  }
  // Each parser sets its kind's part of `value` only when the cell fits.
  bool ok = true;
  if (!text.empty()) {
    switch (type.kind) {
      case TE_FIELD_ALPHA:
        ok = parseAlpha(text, type, value, reason);
        break;
      case TE_FIELD_SHORT:
        ok = parseShort(text, value, reason);
        break;
      case TE_FIELD_NUMBER:
        ok = parseNumber(text, value, reason);
        break;
      case TE_FIELD_DATE:
        ok = parseDate(text, value, reason);
        break;
      case TE_FIELD_MEMO:
        value.text.assign(text);
        break;
    }
  }
  if (!ok) return false;
  // Type and blank are set last, so a refused cell leaves them as they were. A reused `value` may
  // still hold other kinds' parts from earlier cells; putCellValue reads only the part that the
  // type names, and none when blank.
  value.type = type;
  value.blank = text.empty();
  return true;
}

int16_t putCellValue(uint16_t buffer, int16_t field, const CellValue &value) {
  // Nothing is put for a blank, so the field keeps what the buffer held; it ends up blank only if
  // it was blank before the call.
  if (value.blank) return 0;
  switch (value.type.kind) {
    case TE_FIELD_ALPHA:
      return te_put_alpha(buffer, field, value.text.c_str());
    case TE_FIELD_SHORT:
      return te_put_short(buffer, field, value.shortValue);
    case TE_FIELD_NUMBER:
      return te_put_number(buffer, field, value.number);
    case TE_FIELD_DATE:
      return te_put_date(buffer, field, value.date);
    case TE_FIELD_MEMO:
      return putMemo(buffer, field, value.text);
  }
  return 0;
}

}  // namespace zamtab
