// put_fields.cc: putRecordFields, which moves a record image into the
// engine's record buffer, the memo write that stores a memo text as the
// field's blob, and releaseMemoTexts, which frees the texts once they have
// served.
#include <cstring>
#include <vector>

#include "argument_checks.h"
#include "database_pointer.h"
#include "engine_binding.h"
#include "error_text.h"
#include "field_transfer.h"
#include "record_layout.h"
#include "session_state.h"
#include "tabengine.h"
#include "trace_log.h"
#include "zamshare.h"

namespace zt {
namespace {

// Field counts above this, given as both arguments, mean every field.
constexpr int16_t kAllFieldsAbove = 255;
constexpr int16_t kEveryField = -1;

// How one transfer sees the table and the image.
struct PutContext {
  const DbTable *table;
  const DatabasePointer *state;
  unsigned char *image;
};

int16_t readShort(const unsigned char *at) {
  int16_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// The last field to move, by the rules of the field count.
int lastFieldToPut(int16_t firstField, int16_t lastField, int16_t fieldCount) {
  if (firstField > kAllFieldsAbove && lastField > kAllFieldsAbove) lastField = kEveryField;
  return lastField == kEveryField ? fieldCount : lastField;
}

// Alpha: the field's n + 1 bytes, NUL-terminated in a buffer of n + 2, so
// that a field without its NUL is never read past and reaches the engine
// as a text one character too long.
int16_t putAlpha(const PutContext &put, const FieldLayout &field) {
  std::vector<char> text(field.size + 1, '\0');
  std::memcpy(text.data(), put.image + field.offset, field.size);
  return storeResult(engine().putAlpha(put.state->recordHandle, field.number, text.data()));
}

int16_t putShort(const PutContext &put, const FieldLayout &field) {
  return storeResult(engine().putShort(put.state->recordHandle, field.number,
                                       readShort(put.image + field.offset)));
}

int16_t putNumber(const PutContext &put, const FieldLayout &field) {
  double value;
  std::memcpy(&value, put.image + field.offset, sizeof value);
  return storeResult(engine().putNumber(put.state->recordHandle, field.number, value));
}

// Date: the image holds the engine's second calendar part, its first part
// and the year; a date the engine cannot encode is stored as 0.
int16_t putDate(const PutContext &put, const FieldLayout &field) {
  const unsigned char *at = put.image + field.offset;
  int32_t date = 0;
  if (engine().dateEncode(readShort(at + 2), readShort(at), readShort(at + 4), &date) != 0)
    date = 0;
  return storeResult(engine().putDate(put.state->recordHandle, field.number, date));
}

// The inline text becomes the first n characters of `text` (of `length`
// characters), padded with NUL bytes, with the NUL at byte n.
void copyInlineText(const PutContext &put, const FieldLayout &field, const char *text,
                    size_t length) {
  char *inlineText = reinterpret_cast<char *>(put.image + field.offset);
  const size_t width = static_cast<size_t>(field.width);
  const size_t copied = length < width ? length : width;
  std::memcpy(inlineText, text, copied);
  std::memset(inlineText + copied, 0, width + 1 - copied);
}

// Stores the memo text of `field` as its blob (text and NUL). The text
// stays the record's: the caller releases it once the write succeeded. A
// text longer than a full read can give back is refused with 54 before
// any blob is opened.
int16_t putMemo(const PutContext &put, const FieldLayout &field) {
  char *text = memoText(put.image, field);
  if (!text) return 0;  // nothing to send; the inline text stays as it is
  const size_t length = ::strnlen(text, kMaxMemoText + 1);
  if (length > static_cast<size_t>(kMaxMemoText)) return storeResult(TE_ERR_INVALID_BLOB_SIZE);
  const int16_t blobLength = static_cast<int16_t>(length + 1);
  copyInlineText(put, field, text, length);
  const char *name = tableName(put.table);
  const char *traceName = session().traceName;
  writeTrace("%s: Blob Open '%.127s' buffer '%s' %d %d\n", traceName, name,
             reinterpret_cast<const char *>(put.image + field.offset), field.width, blobLength);
  uint16_t blob = 0;
  if (const int16_t result = storeResult(
          engine().blobOpenWrite(put.state->recordHandle, field.number, &blob, blobLength, 0)))
    return result;
  writeTrace("%s: Blob Put '%.127s'\n", traceName, name);
  if (const int16_t result =
          storeResult(engine().blobWrite(blob, static_cast<uint16_t>(blobLength), 0, text))) {
    engine().blobClose(blob, TE_BLOB_DISCARD);
    return result;
  }
  writeTrace("%s: Blob Close '%.127s'\n", traceName, name);
  return storeResult(engine().blobClose(blob, TE_BLOB_ACCEPT));
}

int16_t putField(const PutContext &put, const FieldLayout &field) {
  switch (field.kind) {
    case ImageFieldKind::Alpha:
      return putAlpha(put, field);
    case ImageFieldKind::Short:
      return putShort(put, field);
    case ImageFieldKind::Number:
      return putNumber(put, field);
    case ImageFieldKind::Date:
      return putDate(put, field);
    case ImageFieldKind::Memo:
      return putMemo(put, field);
    case ImageFieldKind::None:
      break;
  }
  return 0;
}

}  // namespace

int16_t putRecordFields(DbTable *table, void *record, int16_t firstField, int16_t lastField) {
  const DatabasePointer *state = openTable(table);
  if (const int16_t result = storeResult(engine().bufferEmpty(state->recordHandle))) return result;
  const int last = lastFieldToPut(firstField, lastField, state->fieldCount);
  const PutContext put{table, state, static_cast<unsigned char *>(record)};
  return walkFields(state->fieldTypes, state->fieldCount, last,
                    [&](const FieldLayout &field) { return putField(put, field); });
}

void releaseMemoTexts(DbTable *table, void *record, int16_t firstField, int16_t lastField) {
  const DatabasePointer *state = openTable(table);
  unsigned char *image = static_cast<unsigned char *>(record);
  const int last = lastFieldToPut(firstField, lastField, state->fieldCount);
  walkFields(state->fieldTypes, state->fieldCount, last, [&](const FieldLayout &field) -> int16_t {
    if (field.kind != ImageFieldKind::Memo) return 0;
    if (char *text = memoText(image, field)) ZAMFREE(text);  // ZAMFREE reports its own failure
    setMemoText(image, field, nullptr);
    return 0;
  });
}

}  // namespace zt
