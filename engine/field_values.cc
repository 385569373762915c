// field_values.cc: putting (24, 25, 27, 28) and getting (30, 31, 33, 34)
// field values of a record buffer, with the blank rules: -32768, NaN,
// date 0 and "" are blank, and blank reads back as them.
#include <cmath>
#include <cstring>
#include <limits>

#include "dates.h"
#include "engine_error.h"
#include "record_buffer.h"
#include "tabengine.h"
#include "text_input.h"

using namespace te;

namespace {

// Each put and get goes through onField, which finds the session, the record buffer and the
// field's type, and then passes the field's slot to the function's own lambda. A put turns the
// blank value of its kind into a null slot, and a get turns null back into it. Only the buffer in
// memory changes here. The lambdas return before they write when an argument is refused, so a
// failed put keeps the old value and a failed get leaves the caller's variable alone.
constexpr int16_t kBlankShort = -32768;

// Runs a put or get on field `field` of kind `kind` of buffer `recordHandle`.
template <class Body>
int16_t onField(uint16_t recordHandle, int16_t field, FieldKind kind, Body &&body) {
  return guarded([&]() -> int16_t {
    Session &s = startedSession();
    // Handle and field are looked up before the body runs, so a wrong handle is reported ahead of
    // a null value pointer.
    RecordBuffer &buffer = recordBuffer(s, recordHandle);
    const FieldType &type = bufferField(buffer, field, kind);
    // Field numbers start at 1 while the vector starts at 0: field 3 is values[2].
    return body(buffer.values[static_cast<size_t>(field - 1)], type);
  });
}

}  // namespace

extern "C" {

int16_t te_put_short(uint16_t recordHandle, int16_t field, int16_t value) {
  return onField(recordHandle, field, FieldKind::Short, [&](SqlValue &slot, const FieldType &) {
    // Since -32768 stands for blank, the numbers that can really be stored run from -32767 to
    // 32767.
    slot = value == kBlankShort ? SqlValue() : SqlValue::ofInteger(value);
    return kOk;
  });
}

int16_t te_put_number(uint16_t recordHandle, int16_t field, double value) {
  return onField(recordHandle, field, FieldKind::Number, [&](SqlValue &slot, const FieldType &) {
    slot = std::isnan(value) ? SqlValue() : SqlValue::ofReal(value);
    return kOk;
  });
}

int16_t te_put_alpha(uint16_t recordHandle, int16_t field, const char *value) {
  return onField(
      recordHandle, field, FieldKind::Alpha, [&](SqlValue &slot, const FieldType &type) -> int16_t {
        if (!value) return kInvalidArgument;
        // The field's own width is the limit: text too long for it is refused whole with
        // kOutOfRange, not cut to fit.
        std::optional<std::string> text = boundedText(value, static_cast<size_t>(type.width));
        if (!text) return kOutOfRange;
        slot = text->empty() ? SqlValue() : SqlValue::ofText(std::move(*text));
        return kOk;
      });
}

int16_t te_put_date(uint16_t recordHandle, int16_t field, int32_t value) {
  return onField(recordHandle, field, FieldKind::Date,
                 [&](SqlValue &slot, const FieldType &) -> int16_t {
                   // Zero skips the calendar check because it means blank, not a day.
                   if (value != 0 && !calendarDate(value)) return kInvalidDate;
                   slot = value == 0 ? SqlValue() : SqlValue::ofInteger(value);
                   return kOk;
                 });
}

int16_t te_get_short(uint16_t recordHandle, int16_t field, int16_t *value) {
  return onField(recordHandle, field, FieldKind::Short,
                 [&](const SqlValue &slot, const FieldType &) -> int16_t {
                   if (!value) return kInvalidArgument;
                   *value = slot.isNull() ? kBlankShort : static_cast<int16_t>(slot.integer);
                   return kOk;
                 });
}

int16_t te_get_number(uint16_t recordHandle, int16_t field, double *value) {
  return onField(recordHandle, field, FieldKind::Number,
                 [&](const SqlValue &slot, const FieldType &) -> int16_t {
                   if (!value) return kInvalidArgument;
                   *value = slot.isNull() ? std::numeric_limits<double>::quiet_NaN() : slot.real;
                   return kOk;
                 });
}

int16_t te_get_alpha(uint16_t recordHandle, int16_t field, int16_t bufSize, char *value) {
  return onField(recordHandle, field, FieldKind::Alpha,
                 [&](const SqlValue &slot, const FieldType &) -> int16_t {
                   // The size must be at least 1 before the cast below, which would turn a
                   // negative one into a huge unsigned number.
                   if (bufSize < 1 || !value) return kInvalidArgument;
                   // No null test is needed: a blank slot has no bytes, so the caller receives
                   // just the terminator.
                   const std::string &text = slot.bytes;
                   // One byte more than the text is needed for the terminator: 10 bytes of text
                   // take a bufSize of 11. A smaller buffer gets nothing, not a shortened copy.
                   if (text.size() + 1 > static_cast<size_t>(bufSize)) return kBufferTooSmall;
                   std::memcpy(value, text.data(), text.size());
                   value[text.size()] = '\0';
                   return kOk;
                 });
}

int16_t te_get_date(uint16_t recordHandle, int16_t field, int32_t *value) {
  return onField(recordHandle, field, FieldKind::Date,
                 [&](const SqlValue &slot, const FieldType &) -> int16_t {
                   // Past this test a blank reads as 0, which te_put_date accepts as blank again,
                   // so a value can be copied between fields unchanged.
                   if (!value) return kInvalidArgument;
                   *value = slot.isNull() ? 0 : static_cast<int32_t>(slot.integer);
                   return kOk;
                 });
}

}  // extern "C"
