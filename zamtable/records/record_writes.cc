// record_writes.cc: PDXWRITE, which stores a record image: to the record
// the caller holds locked, as a new record, or to a record by number
// (added or inserted instead when the engine reports that number out of
// range, the table empty or the record deleted by another user).
//
// Which write, by the situation:
//   record lock held (multi-user)      72, 18, PDXRECUNLOCK   save step
//   position -3                        16                      no save step
//   36 to position answers 0           18                      save step
//   36 answers 31 or 105               16                      save step
//   36 answers 50                      17                      save step
//   36 answers anything else           none: reported          no save step
// Each write first moves every field of the image with putRecordFields and
// releases the image's memo texts once the record is stored.
#include "argument_checks.h"
#include "database_pointer.h"
#include "engine_binding.h"
#include "engine_result.h"
#include "export_lock.h"
#include "field_transfer.h"
#include "record_text.h"
#include "session_state.h"
#include "tabengine.h"
#include "trace_log.h"
#include "zamtable.h"

namespace zt {
namespace {

enum class StoreOp { Add, Insert, Replace };  // engine operations 16, 17, 18

int16_t storeBuffer(const DatabasePointer &state, StoreOp op) {
  switch (op) {
    case StoreOp::Add:
      return engine().recordAdd(state.tableHandle, state.recordHandle);
    case StoreOp::Insert:
      return engine().recordInsert(state.tableHandle, state.recordHandle);
    case StoreOp::Replace:
      break;
  }
  return engine().recordReplace(state.tableHandle, state.recordHandle);
}

// Moves every field of `record` into the buffer, then stores it by `op`.
// The image's memo texts are released only once the record is stored: a
// refused write leaves the caller every text, to write again.
const char *writeImage(DbTable *table, void *record, StoreOp op) {
  const char *name = tableName(table);
  if (const int16_t result = putRecordFields(table, record, 1, -1))
    return reportResult(name, result);
  if (const char *failure = reportResult(name, storeBuffer(*openTable(table), op))) return failure;
  releaseMemoTexts(table, record, 1, -1);
  return nullptr;
}

// The save step: the engine writes its changes to disk when saveAfterWrite
// is set.
const char *saveStep(const DbTable *table) {
  if (session().saveAfterWrite == 0) return nullptr;
  return reportResult(tableName(table), engine().save());
}

// The locked update: back to the locked record, store, release the lock.
// A failure before the release keeps the lock.
const char *writeLockedRecord(DbTable *table, void *record) {
  const DatabasePointer &state = *openTable(table);
  if (const char *failure =
          reportResult(tableName(table), engine().gotoLocked(state.tableHandle, state.recordLock)))
    return failure;
  if (const char *failure = writeImage(table, record, StoreOp::Replace)) return failure;
  if (const char *failure = PDXRECUNLOCK(table)) return failure;
  return saveStep(table);
}

// The write by number: how the move to `position` decides the store.
const char *writeByNumber(DbTable *table, int32_t position, void *record) {
  const char *name = tableName(table);
  const int16_t moved = storeResult(engine().gotoNumber(openTable(table)->tableHandle, position));
  StoreOp op = StoreOp::Replace;
  switch (moved) {
    case 0:
      break;
    case TE_ERR_OUT_OF_RANGE:
    case TE_ERR_EMPTY_TABLE:
      op = StoreOp::Add;
      break;
    case TE_ERR_RECORD_DELETED:
      op = StoreOp::Insert;
      break;
    default:
      return tableErrorText(name, moved);
  }
  if (const char *failure = writeImage(table, record, op)) return failure;
  return saveStep(table);
}

}  // namespace
}  // namespace zt

extern "C" {

// Contract in zamtable.h. A null record is refused with the table-level
// text of 33 before any engine call.
const char *PDXWRITE(DbTable *table, int32_t position, void *record) {
  using namespace zt;
  ExportLock lock;
  DatabasePointer *state = openTable(table);
  if (traceActive())
    writeTrace("%s: Rec Write '%.127s' %ld '%s'\n", session().traceName, tableName(table),
               static_cast<long>(position), recordText(state, record).c_str());
  if (!state) return kNullTableHandle;
  if (!record) return refuseArgument(table->name);
  if (session().singleUser == 0 && state->recordLock != 0) return writeLockedRecord(table, record);
  if (position == PDX_NEW_RECORD) return writeImage(table, record, StoreOp::Add);
  return writeByNumber(table, position, record);
}

}  // extern "C"
