// record_buffer.h: record buffers and their fields, as the field, memo and
// write operations use them.
#pragma once

#include <cstdint>

#include "session.h"

namespace te {

// The buffer's field `field` checked for its number (75) and its kind
// (30); gives the field's type.
const FieldType &bufferField(const RecordBuffer &buffer, int16_t field, FieldKind kind);
// True when a buffer of `buffer`'s table fits the table of `handle` (the
// same fields in the same order).
bool bufferFits(const RecordBuffer &buffer, const TableHandle &handle);
// Marks every memo field of the buffer untouched (as opened or emptied):
// a replace keeps the stored values of untouched memo fields.
void markMemosUntouched(RecordBuffer &buffer);
// The buffer of `number`, checked to fit `handle` (81 otherwise).
RecordBuffer &fittingBuffer(Session &s, uint16_t number, const TableHandle &handle);

}  // namespace te
