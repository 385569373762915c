// get_fields.cc: getRecordFields, which reads the current record into the
// engine's record buffer and moves its fields into a record image, with
// the full memo read (the whole text into a new block) and the inline read
// (the beginning of the text into the image).
#include <cstring>

#include "database_pointer.h"
#include "engine_binding.h"
#include "error_text.h"
#include "field_transfer.h"
#include "record_layout.h"
#include "session_state.h"
#include "tabengine.h"
#include "zamshare.h"

namespace zt {
namespace {

// A date the engine cannot decode reads as these parts.
constexpr int16_t kUndecodedPart = 0;
constexpr int16_t kUndecodedYear = 1900;

struct GetContext {
  const DatabasePointer *state;
  unsigned char *image;
  bool fullMemos;
};

template <typename T>
void store(unsigned char *at, T value) {
  std::memcpy(at, &value, sizeof value);
}

// The number of fields to move.
int fieldsToGet(const DatabasePointer *state, uint16_t lastField) {
  return (lastField != 0 && session().allFields == 0) ? lastField : state->fieldCount;
}

int16_t getAlpha(const GetContext &get, const FieldLayout &field) {
  return storeResult(engine().getAlpha(get.state->recordHandle, field.number,
                                       static_cast<int16_t>(field.size),
                                       reinterpret_cast<char *>(get.image + field.offset)));
}

// A short or number: the engine's value, stored at the field's offset.
template <typename T>
int16_t getValue(const GetContext &get, const FieldLayout &field,
                 int16_t (*const getter)(uint16_t, int16_t, T *)) {
  T value = 0;
  if (const int16_t result = storeResult(getter(get.state->recordHandle, field.number, &value)))
    return result;
  store(get.image + field.offset, value);
  return 0;
}

// Date: the engine's second calendar part, then its first, then the year.
int16_t getDate(const GetContext &get, const FieldLayout &field) {
  int32_t date = 0;
  if (const int16_t result =
          storeResult(engine().getDate(get.state->recordHandle, field.number, &date)))
    return result;
  int16_t first = 0, second = 0, year = 0;
  if (engine().dateDecode(date, &first, &second, &year) != 0) {
    first = second = kUndecodedPart;
    year = kUndecodedYear;
  }
  unsigned char *at = get.image + field.offset;
  store(at, second);
  store(at + 2, first);
  store(at + 4, year);
  return 0;
}

// Reads the whole memo into a new block of size + 1 bytes whose last byte
// is NUL, and stores it as the field's memo text pointer. The inline text
// is not touched. Every failure after the open closes the blob; every
// failure after the allocation releases the block.
int16_t getFullMemo(const GetContext &get, const FieldLayout &field) {
  uint16_t blob = 0;
  if (const int16_t result =
          storeResult(engine().blobOpenRead(get.state->recordHandle, field.number, &blob)))
    return result;
  int32_t size = 0;
  if (const int16_t result = storeResult(engine().blobSize(blob, &size))) {
    engine().blobClose(blob, TE_BLOB_DISCARD);
    return result;
  }
  if (size < 0 || size + 1 > kMaxMemoBlock) {
    engine().blobClose(blob, TE_BLOB_DISCARD);
    return kMemoAllocationFailed;
  }
  char *block = static_cast<char *>(ZAMALLOC(static_cast<int16_t>(size + 1)));
  if (!block) {
    engine().blobClose(blob, TE_BLOB_DISCARD);
    return kMemoAllocationFailed;
  }
  if (const int16_t result =
          storeResult(engine().blobRead(blob, static_cast<uint16_t>(size), 0, block))) {
    engine().blobClose(blob, TE_BLOB_DISCARD);
    ZAMFREE(block);
    return result;
  }
  if (const int16_t result = storeResult(engine().blobClose(blob, TE_BLOB_DISCARD))) {
    ZAMFREE(block);
    return result;
  }
  block[size] = '\0';
  setMemoText(get.image, field, block);  // an earlier pointer is overwritten, not released
  return 0;
}

// Reads at most n + 1 bytes of the memo's beginning into the inline text,
// then nulls the memo text pointer (which also ends the inline text).
int16_t getMemoHead(const GetContext &get, const FieldLayout &field) {
  int16_t count = 0;
  if (const int16_t result = storeResult(engine().memoHead(
          get.state->recordHandle, field.number, static_cast<int16_t>(field.width + 1),
          reinterpret_cast<char *>(get.image + field.offset), &count)))
    return result;
  setMemoText(get.image, field, nullptr);
  return 0;
}

int16_t getField(const GetContext &get, const FieldLayout &field) {
  switch (field.kind) {
    case ImageFieldKind::Alpha:
      return getAlpha(get, field);
    case ImageFieldKind::Short:
      return getValue(get, field, engine().getShort);
    case ImageFieldKind::Number:
      return getValue(get, field, engine().getNumber);
    case ImageFieldKind::Date:
      return getDate(get, field);
    case ImageFieldKind::Memo:
      return get.fullMemos ? getFullMemo(get, field) : getMemoHead(get, field);
    case ImageFieldKind::None:
      break;
  }
  return 0;
}

}  // namespace

int16_t getRecordFields(DbTable *table, void *record, uint16_t readFlags, uint16_t lastField) {
  DatabasePointer *state = openTable(table);
  const int count = fieldsToGet(state, lastField);
  if (const int16_t result =
          storeResult(engine().recordGet(state->tableHandle, state->recordHandle)))
    return result;
  const GetContext get{state, static_cast<unsigned char *>(record), (readFlags & kReadMemos) != 0};
  if (const int16_t result =
          walkFields(state->fieldTypes, state->fieldCount, count,
                     [&](const FieldLayout &field) { return getField(get, field); }))
    return result;
  if (get.fullMemos) state->memoRecord = record;
  return 0;
}

}  // namespace zt
