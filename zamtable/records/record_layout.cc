// record_layout.cc: field kinds, widths and offsets of a record image.
#include "record_layout.h"

#include <cstring>

namespace zt {
namespace {

// Bytes of the fixed-size kinds.
constexpr size_t kShortSize = 2;
constexpr size_t kNumberSize = 8;
constexpr size_t kDateSize = 6;

char upperAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// With 8-byte pointers, "A10" gives 11 bytes and "M10" gives 11 + 8 = 19. `width` must not be
// negative, or the conversion to size_t would wrap; fieldWidth guarantees that.
size_t fieldBytes(ImageFieldKind kind, int16_t width, size_t pointerSize) {
  const size_t text = static_cast<size_t>(width) + 1;  // n characters and the NUL
  switch (kind) {
    case ImageFieldKind::Alpha:
      return text;
    case ImageFieldKind::Short:
      return kShortSize;
    case ImageFieldKind::Number:
      return kNumberSize;
    case ImageFieldKind::Date:
      return kDateSize;
    case ImageFieldKind::Memo:
      return text + pointerSize;
    case ImageFieldKind::None:
      break;
  }
  return 0;
}

}  // namespace

ImageFieldKind fieldKind(const char *typeString) {
  if (!typeString) return ImageFieldKind::None;
  // An empty string presents its NUL here and falls to the default.
  switch (upperAscii(typeString[0])) {
    case 'A':
      return ImageFieldKind::Alpha;
    case 'S':
      return ImageFieldKind::Short;
    case 'N':
      return ImageFieldKind::Number;
    case 'D':
      return ImageFieldKind::Date;
    case 'M':
      return ImageFieldKind::Memo;
    default:
      return ImageFieldKind::None;
  }
}

int16_t fieldWidth(const char *text) {
  if (!text) return 0;
  int value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + (*text - '0');
    // Capping inside the loop bounds the next step at 32766 * 10 + 9 = 327669, so no digit count
    // can overflow `value`. "40000" reaches 4000, then 40000, and becomes 32766.
    if (value > kMaxFieldWidth) value = kMaxFieldWidth;  // capped, never wrapped
  }
  return static_cast<int16_t>(value);
}

FieldLayout layoutField(const char *typeString, int16_t number, size_t offset, size_t pointerSize) {
  FieldLayout field;
  field.number = number;
  field.kind = fieldKind(typeString);
  field.offset = offset;
  // The kind test also guards the pointer: a null type string has kind None, so `typeString + 1`
  // is formed only for a real string. "S5" keeps width 0.
  if (field.kind == ImageFieldKind::Alpha || field.kind == ImageFieldKind::Memo)
    field.width = fieldWidth(typeString + 1);
  // Needs kind and width already set, since both decide the size.
  field.size = fieldBytes(field.kind, field.width, pointerSize);
  return field;
}

std::vector<FieldLayout> recordLayout(char *const *fieldTypes, int16_t fieldCount,
                                      size_t pointerSize) {
  std::vector<FieldLayout> fields;
  walkFields(
      fieldTypes, fieldCount, fieldCount,
      [&](const FieldLayout &field) -> int16_t {
        fields.push_back(field);
        // Zero keeps the walk going to the last field.
        return 0;
      },
      pointerSize);
  return fields;
}

// With 8-byte pointers, "A5", "S" and "M10" add up to 6 + 2 + 19 = 27.
size_t recordSize(char *const *fieldTypes, int16_t fieldCount, size_t pointerSize) {
  size_t size = 0;
  for (const FieldLayout &field : recordLayout(fieldTypes, fieldCount, pointerSize))
    size += field.size;
  return size;
}

char *memoText(const void *image, const FieldLayout &field) {
  char *text = nullptr;
  // Copies a pointer of this platform's size, so `field` must come from a layout made with
  // kPointerSize.
  std::memcpy(&text, static_cast<const unsigned char *>(image) + field.memoPointerOffset(),
              sizeof text);
  return text;
}

// Writes the pointer itself, not the characters, and does not release the block it replaces; a
// caller that owns that block frees it first.
void setMemoText(void *image, const FieldLayout &field, const char *text) {
  std::memcpy(static_cast<unsigned char *>(image) + field.memoPointerOffset(), &text, sizeof text);
}

}  // namespace zt
