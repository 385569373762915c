// record_layout.h: the layout of a record image (CallerRecord), derived
// from nothing but the table's field type strings.
//
// Fields lie one after another from byte 0 with no gaps: alpha "A<n>" takes
// n + 1 bytes, short "S" 2, number "N" 8, date "D" 6 (three 16-bit words),
// memo "M<n>" n + 1 + the size of a pointer (inline text, NUL, memo text
// pointer); any other first character takes nothing. Letters count in
// either case. Fields may start at odd offsets, so every value is read and
// written with memcpy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zt {

// The pointer size of this platform: the size of a memo text pointer.
inline constexpr size_t kPointerSize = sizeof(void *);

// The largest width fieldWidth gives: the field's buffer size n + 1 then
// still fits the engine's signed 16-bit buffer sizes.
inline constexpr int16_t kMaxFieldWidth = 32766;

// The kind of a field in a record image, as its type string's first letter
// gives it. Unlike the engine's field types it has a kind for every other
// letter, None, which takes no bytes in the image: the library lays out
// whatever type strings its caller hands it, before the engine has judged
// them.
enum class ImageFieldKind { Alpha, Short, Number, Date, Memo, None };

// The kind selected by the first character of `typeString`; None for a
// null or empty type string and for every character outside A, S, N, D, M.
ImageFieldKind fieldKind(const char *typeString);

// The decimal width at `text` (the character after the type letter): the
// value of the leading ASCII digits, 0 when there are none; any other
// character ends the number. A width past kMaxFieldWidth is taken as
// kMaxFieldWidth, so the result is never negative. Null gives 0.
int16_t fieldWidth(const char *text);

// Where one field lies in a record image.
struct FieldLayout {
  int16_t number = 0;  // field number, from 1
  ImageFieldKind kind = ImageFieldKind::None;
  int16_t width = 0;  // n of alpha and memo fields, else 0
  size_t offset = 0;  // first byte of the field in the image
  size_t size = 0;    // bytes the field takes in the image
  // Offset of a memo field's text pointer (after its inline text and NUL).
  size_t memoPointerOffset() const { return offset + static_cast<size_t>(width) + 1; }
};

// The layout of field `number` with type string `typeString`, starting at
// `offset`, with memo text pointers of `pointerSize` bytes.
FieldLayout layoutField(const char *typeString, int16_t number, size_t offset,
                        size_t pointerSize = kPointerSize);

// The layout of fields 1 to fieldCount of `fieldTypes` (as walkFields
// below walks them). Nothing when fieldCount is below 1.
std::vector<FieldLayout> recordLayout(char *const *fieldTypes, int16_t fieldCount,
                                      size_t pointerSize = kPointerSize);

// The size in bytes of a record image of fields 1 to fieldCount.
size_t recordSize(char *const *fieldTypes, int16_t fieldCount, size_t pointerSize = kPointerSize);

// Walks fields 1 to `count` of `fieldTypes` (fieldCount type strings; a
// null array counts as fields of no kind) in field order, never past
// fieldCount (a count below 1 walks nothing), and calls
// visit(const FieldLayout &) for each. Stops at the first visit that
// returns non-zero and returns that value; 0 when every field was visited.
template <typename Visit>
int16_t walkFields(char *const *fieldTypes, int16_t fieldCount, int count, Visit &&visit,
                   size_t pointerSize = kPointerSize) {
  const int last = count < fieldCount ? count : fieldCount;
  size_t offset = 0;
  for (int number = 1; number <= last; ++number) {
    const char *type = fieldTypes ? fieldTypes[number - 1] : nullptr;
    const FieldLayout field = layoutField(type, static_cast<int16_t>(number), offset, pointerSize);
    if (const int16_t result = visit(field)) return result;
    offset += field.size;
  }
  return 0;
}

// The memo text pointer of memo field `field` in `image`.
char *memoText(const void *image, const FieldLayout &field);
// Stores `text` (null clears it) as the memo text pointer of `field`.
void setMemoText(void *image, const FieldLayout &field, const char *text);

}  // namespace zt
