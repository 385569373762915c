// memo_values.cc: memo values of a record buffer through blobs (88-94),
// dropping one (91) and reading its head (95). A blob holds its own copy
// of the value in memory; closing a written blob with accept puts it into
// the buffer's field, where the next add, insert or replace stores it.
#include <algorithm>
#include <cstring>
#include <limits>

#include "engine_error.h"
#include "record_buffer.h"
#include "tabengine.h"

using namespace te;

namespace {

// The largest memo value SQLite stores (its length limit).
constexpr int32_t kMaxMemoSize = 1000000000;

// Field numbers start at 1, so field 3 is values[2]. The bufferField call comes before the
// indexing, and its result is not used: the call is there for what it checks about the field.
SqlValue &memoSlot(RecordBuffer &buffer, int16_t field) {
  bufferField(buffer, field, FieldKind::Memo);
  return buffer.values[static_cast<size_t>(field - 1)];
}

// Holds the handle of the blob open on the field, 0 for none. It does no check of its own: callers
// pass a field that has been through memoSlot, now or when the blob was opened.
uint16_t &openBlobOf(RecordBuffer &buffer, int16_t field) {
  return buffer.blobs[static_cast<size_t>(field - 1)];
}

// Opens a blob on field `field` holding `bytes`; 52 when one is open on it.
int16_t openBlob(Session &s, uint16_t recordHandle, RecordBuffer &buffer, int16_t field,
                 bool writing, std::string bytes, uint16_t *blobHandle) {
  // One blob per field at a time, reading or writing. The slot has room for one handle, and
  // closing a blob resets it to 0.
  if (openBlobOf(buffer, field)) return kBlobAlreadyOpen;
  auto opened = std::make_unique<Blob>();
  opened->buffer = recordHandle;
  opened->field = field;
  opened->writing = writing;
  opened->bytes = std::move(bytes);
  // A result of 0 means no handle was given. The field's slot is set only after this check, so a
  // failed open leaves the field free for another try.
  uint16_t number = s.blobs.add(std::move(opened));
  if (!number) return kOutOfMemory;
  openBlobOf(buffer, field) = number;
  *blobHandle = number;
  return kOk;
}

// True when `count` bytes at `offset` lie within the blob.
bool withinBlob(const Blob &b, uint16_t count, int32_t offset) {
  // The sign is tested before the cast, and the sum is made in 64 bits so it cannot wrap. With 10
  // bytes, offset 8 takes a count of 2 but not 3, and offset 10 takes only a count of 0.
  return offset >= 0 && static_cast<uint64_t>(offset) + count <= b.bytes.size();
}

}  // namespace

extern "C" {

int16_t te_blob_open_read(uint16_t recordHandle, int16_t field, uint16_t *blobHandle) {
  return guarded([&]() -> int16_t {
    Session &s = startedSession();
    RecordBuffer &buffer = recordBuffer(s, recordHandle);
    const SqlValue &value = memoSlot(buffer, field);
    if (!blobHandle) return kInvalidArgument;
    // value.bytes is passed by value, so the blob reads a copy, and later changes to the buffer's
    // field do not show in it.
    return openBlob(s, recordHandle, buffer, field, false, value.bytes, blobHandle);
  });
}

int16_t te_blob_open_write(uint16_t recordHandle, int16_t field, uint16_t *blobHandle, int32_t size,
                           int16_t copyOld) {
  return guarded([&]() -> int16_t {
    Session &s = startedSession();
    RecordBuffer &buffer = recordBuffer(s, recordHandle);
    const SqlValue &value = memoSlot(buffer, field);
    if (!blobHandle) return kInvalidArgument;
    if (size < 0 || size > kMaxMemoSize) return kInvalidBlobSize;
    // openBlob makes this test as well. Making it here first avoids allocating and filling up to
    // kMaxMemoSize bytes for a call that is bound to fail.
    if (openBlobOf(buffer, field)) return kBlobAlreadyOpen;
    // The fill with zeros settles what a caller reads where nothing was copied or written. With an
    // old value of 4 bytes, size 10 gives those 4 and six zeros, and size 2 keeps the first 2.
    std::string bytes(static_cast<size_t>(size), '\0');
    if (copyOld)
      std::memcpy(bytes.data(), value.bytes.data(), std::min(bytes.size(), value.bytes.size()));
    return openBlob(s, recordHandle, buffer, field, true, std::move(bytes), blobHandle);
  });
}

int16_t te_blob_close(uint16_t blobHandle, int16_t accept) {
  return guarded([&]() -> int16_t {
    Session &s = startedSession();
    Blob &b = blob(s, blobHandle);
    RecordBuffer &buffer = recordBuffer(s, b.buffer);
    if (b.writing && accept) {
      // An accepted blob of size 0 leaves the same default SqlValue that te_blob_drop stores.
      // Moving the bytes out is fine because the blob is removed just below.
      buffer.values[static_cast<size_t>(b.field - 1)] =
          b.bytes.empty() ? SqlValue() : SqlValue::ofBlob(std::move(b.bytes));
      buffer.untouchedMemos[static_cast<size_t>(b.field - 1)] = false;
    }
    // b refers to an object held by the session's handle table, so b.field has to be read before
    // remove. This runs with or without accept, so the field can be opened again either way.
    openBlobOf(buffer, b.field) = 0;
    s.blobs.remove(blobHandle);
    return kOk;
  });
}

int16_t te_blob_drop(uint16_t recordHandle, int16_t field) {
  return guarded([&]() -> int16_t {
    Session &s = startedSession();
    RecordBuffer &buffer = recordBuffer(s, recordHandle);
    SqlValue &value = memoSlot(buffer, field);
    // With a writing blob still open, a later accepting close would put a value back into the
    // dropped field.
    if (openBlobOf(buffer, field)) return kBlobAlreadyOpen;
    value = SqlValue();
    buffer.untouchedMemos[static_cast<size_t>(field - 1)] = false;
    return kOk;
  });
}

int16_t te_blob_size(uint16_t blobHandle, int32_t *size) {
  return guarded([&]() -> int16_t {
    Session &s = startedSession();
    Blob &b = blob(s, blobHandle);
    if (!size) return kInvalidArgument;
    *size =
        static_cast<int32_t>(std::min<size_t>(b.bytes.size(), std::numeric_limits<int32_t>::max()));
    return kOk;
  });
}

int16_t te_blob_read(uint16_t blobHandle, uint16_t count, int32_t offset, void *dst) {
  return guarded([&]() -> int16_t {
    Session &s = startedSession();
    Blob &b = blob(s, blobHandle);
    // The range is checked before the empty count, so a read of 0 bytes at a bad offset still
    // fails, while one at a good offset succeeds even with a null dst.
    if (!withinBlob(b, count, offset)) return kInvalidBlobOffset;
    if (count == 0) return kOk;
    if (!dst) return kInvalidArgument;
    std::memcpy(dst, b.bytes.data() + offset, count);
    return kOk;
  });
}

int16_t te_blob_write(uint16_t blobHandle, uint16_t count, int32_t offset, const void *src) {
  return guarded([&]() -> int16_t {
    Session &s = startedSession();
    Blob &b = blob(s, blobHandle);
    if (!b.writing) return kWrongBlobMode;
    // A blob's size is fixed when it is opened; a write past the end is refused and never makes it
    // longer.
    if (!withinBlob(b, count, offset)) return kInvalidBlobOffset;
    if (count == 0) return kOk;
    if (!src) return kInvalidArgument;
    std::memcpy(b.bytes.data() + offset, src, count);
    return kOk;
  });
}

int16_t te_memo_head(uint16_t recordHandle, int16_t field, int16_t bufSize, char *dst,
                     int16_t *count) {
  return guarded([&]() -> int16_t {
    Session &s = startedSession();
    RecordBuffer &buffer = recordBuffer(s, recordHandle);
    const SqlValue &value = memoSlot(buffer, field);
    if (bufSize < 0 || (bufSize > 0 && !dst) || !count) return kInvalidArgument;
    size_t copied = std::min(value.bytes.size(), static_cast<size_t>(bufSize));
    if (copied) std::memcpy(dst, value.bytes.data(), copied);
    // The terminator is added only where room is left. With bufSize 5, a 3-byte value gets a zero
    // at dst[3], but a value of 5 or more bytes fills dst with no terminator, so callers must go
    // by count.
    if (copied < static_cast<size_t>(bufSize)) dst[copied] = '\0';
    *count = static_cast<int16_t>(copied);
    return kOk;
  });
}

}  // extern "C"
