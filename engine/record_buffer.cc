// record_buffer.cc: record buffers: open (19), close (20), empty (21) and
// reading the current record into one (23).
#include "record_buffer.h"

#include "engine_error.h"
#include "lock_wait.h"
#include "positioning.h"
#include "read_cache.h"
#include "record_io.h"
#include "tabengine.h"

namespace te {

const FieldType &bufferField(const RecordBuffer &buffer, int16_t field, FieldKind kind) {
  // The number is checked before field() is asked for it; fields count from 1.
  if (!buffer.catalog->validField(field)) fail(kInvalidFieldHandle);
  const FieldType &type = buffer.catalog->field(field).type;
  if (type.kind != kind) fail(kTypeMismatch);
  return type;
}

bool bufferFits(const RecordBuffer &buffer, const TableHandle &handle) {
  // Sharing one catalog settles it without a comparison, as for a buffer opened on this handle.
  // Otherwise only the number of fields and each field's type are compared, by position; names and
  // key fields play no part.
  if (buffer.catalog == handle.store->catalog) return true;
  const Catalog &mine = *buffer.catalog;
  const Catalog &theirs = handle.catalog();
  if (mine.fieldCount() != theirs.fieldCount()) return false;
  for (int no = 1; no <= mine.fieldCount(); ++no)
    if (!(mine.field(no).type == theirs.field(no).type)) return false;
  return true;
}

void markMemosUntouched(RecordBuffer &buffer) {
  const Catalog &catalog = *buffer.catalog;
  // One flag per value, with field n at index n - 1, so the values must have their size before
  // this runs. With a memo as field 2 of 3 the flags become false, true, false.
  buffer.untouchedMemos.assign(buffer.values.size(), false);
  for (int no = 1; no <= catalog.fieldCount(); ++no)
    if (catalog.field(no).type.kind == FieldKind::Memo)
      buffer.untouchedMemos[static_cast<size_t>(no - 1)] = true;
}

RecordBuffer &fittingBuffer(Session &s, uint16_t number, const TableHandle &handle) {
  RecordBuffer &buffer = recordBuffer(s, number);
  if (!bufferFits(buffer, handle)) fail(kStructuresDiffer);
  return buffer;
}

}  // namespace te

using namespace te;

extern "C" {

int16_t te_buffer_open(uint16_t tableHandle, uint16_t *recordHandle) {
  return guarded([&]() -> int16_t {
    Session &s = startedSession();
    TableHandle &handle = te::tableHandle(s, tableHandle);
    // Checked before anything is made, so a call without a place for the number adds no buffer to
    // the session.
    if (!recordHandle) return kInvalidArgument;
    auto buffer = std::make_unique<RecordBuffer>();
    buffer->table = tableHandle;
    buffer->catalog = handle.store->catalog;
    buffer->values.resize(static_cast<size_t>(handle.catalog().fieldCount()));
    buffer->blobs.resize(buffer->values.size());
    markMemosUntouched(*buffer);
    // The session owns the buffer from here on. Number 0 means that it got none, and the caller's
    // variable is then left as it was.
    uint16_t number = s.buffers.add(std::move(buffer));
    if (!number) return kNoMoreRecordHandles;
    *recordHandle = number;
    return kOk;
  });
}

int16_t te_buffer_close(uint16_t recordHandle) {
  return guarded([&]() -> int16_t {
    Session &s = startedSession();
    recordBuffer(s, recordHandle);
    closeBuffer(s, recordHandle);
    return kOk;
  });
}

int16_t te_buffer_empty(uint16_t recordHandle) {
  return guarded([&]() -> int16_t {
    Session &s = startedSession();
    RecordBuffer &buffer = recordBuffer(s, recordHandle);
    // Values are blanked in place, so their count still matches the catalog's fields.
    for (SqlValue &value : buffer.values) blankValue(value);
    markMemosUntouched(buffer);
    return kOk;
  });
}

int16_t te_record_get(uint16_t tableHandle, uint16_t recordHandle) {
  return guarded([&]() -> int16_t {
    Session &s = startedSession();
    TableHandle &handle = te::tableHandle(s, tableHandle);
    RecordBuffer &buffer = fittingBuffer(s, recordHandle, handle);
    // The file read fills this local, not the buffer, so a failed read leaves the buffer's old
    // contents whole and the body can run a second time.
    Values values;
    bool remembered = false;  // copied into the buffer straight from the cache
    int16_t code = runRead(
        s, handle,
        [&]() -> std::optional<int16_t> {
          // Without a current record the cache gives no answer, and the body below finds the
          // result code.
          if (!handle.position.onRecord()) return std::nullopt;
          const Values *known = handle.store->readCache().values(handle.position.id);
          if (!known) return std::nullopt;
          buffer.values = *known;  // assigned in place: the buffer's storage is reused
          remembered = true;
          return kOk;
        },
        [&](Gathered &found) -> int16_t {
          if (!handle.position.onRecord()) return noCurrentRecord(handle.db());
          if (!readRecordInto(handle.db(), handle.catalog(), handle.position.id, values))
            return kRecordDeleted;
          // Copied, not moved: the buffer still takes these values after the read.
          if (worthRemembering(values)) found.values.emplace_back(handle.position.id, values);
          return kOk;
        },
        Snapshot::ValuesChecked);
    if (code == kOk) {
      // After an answer from the cache the local is empty, and moving it would wipe the buffer.
      if (!remembered) buffer.values = std::move(values);
      // Memos now hold the record's own values, so none counts as untouched any more.
      buffer.untouchedMemos.assign(buffer.values.size(), false);
    }
    return code;
  });
}

}  // extern "C"
