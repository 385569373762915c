// record_delete.cc: PDXDELETE, which removes a record, and dropMemoFields,
// which blanks the memo values of the record buffer before the delete.
//
// In multi-user mode the delete first makes sure it holds the record's
// lock: without one it locks record `position` under the guard lock (the
// order of the reads: refresh, guard lock, move, record lock, guard
// release); with one it returns to the locked record, as the locked update
// of PDXWRITE does, so it deletes the record the caller locked. The delete
// ends the lock with the record; the record that followed becomes current
// and recordDeleted tells the next read so.
#include "database_pointer.h"
#include "engine_binding.h"
#include "engine_result.h"
#include "export_lock.h"
#include "lock_protocol.h"
#include "record_layout.h"
#include "session_state.h"
#include "trace_log.h"
#include "zamtable.h"

namespace zt {
namespace {

constexpr int16_t kRefreshBelowForDelete = 2;

// Drops the memo value of every memo field of the record buffer, as the
// last read or write left it (engine operation 91). 0, or the first
// failing result (stored in lastResult).
int16_t dropMemoFields(const DatabasePointer &state) {
  return walkFields(state.fieldTypes, state.fieldCount, state.fieldCount,
                    [&](const FieldLayout &field) -> int16_t {
                      if (field.kind != ImageFieldKind::Memo) return 0;
                      return storeResult(engine().blobDrop(state.recordHandle, field.number));
                    });
}

// Locks record `position` under the guard lock when the guardLocks setting
// is set. Null, or the failure text; nothing is locked on failure.
const char *lockRecordAt(DbTable *table, int32_t position) {
  DatabasePointer &state = *openTable(table);
  const char *name = tableName(table);
  const bool guarded = session().guardLocks != 0;
  if (guarded) {
    if (const int16_t result = takeGuardLock(state)) return reportResult(name, result);
  }
  if (const int16_t result = storeResult(engine().gotoNumber(state.tableHandle, position))) {
    if (guarded) releaseGuardLock(state);
    return reportResult(name, result);
  }
  return reportResult(name, lockCurrentRecord(state));
}

// Makes the record to delete current and holds its lock (multi-user).
const char *holdRecordToDelete(DbTable *table, int32_t position) {
  if (const char *failure = refreshWhenBelow(table, kRefreshBelowForDelete)) return failure;
  const DatabasePointer &state = *openTable(table);
  if (state.recordLock == 0) return lockRecordAt(table, position);
  return reportResult(tableName(table), engine().gotoLocked(state.tableHandle, state.recordLock));
}

// Drops the memo values, releases the memo texts and deletes the current
// record. Null, or the failure text; the record stays on failure.
const char *deleteCurrentRecord(DbTable *table) {
  const DatabasePointer &state = *openTable(table);
  const char *name = tableName(table);
  if (const int16_t result = dropMemoFields(state)) return reportResult(name, result);
  if (const char *failure = PDXFREE(table)) return failure;
  return reportResult(name, engine().recordDelete(state.tableHandle));
}

// Gives up a record lock that this delete placed itself and could not end
// by deleting the record (engine operation 70; its result is dropped), so
// that the caller's next write does not take it for a lock of its own.
void releaseOwnLock(DatabasePointer &state) {
  engine().recordUnlock(state.tableHandle, state.recordLock);
  state.recordLock = 0;
}

}  // namespace
}  // namespace zt

extern "C" {

// Contract in zamtable.h. Single-user: deletes the current record,
// whatever `position` says. A failure after the record was locked keeps
// a lock the caller held before the call in recordLock, and releases a
// lock this call placed.
const char *PDXDELETE(DbTable *table, int32_t position) {
  using namespace zt;
  ExportLock lock;
  const char *name = tableName(table);
  writeTrace("%s: Rec Delete '%.127s' %ld\n", session().traceName, name,
             static_cast<long>(position));
  DatabasePointer *state = openTable(table);
  if (!state) return kNullTableHandle;
  const bool multiUser = session().singleUser == 0;
  const bool locksHere = multiUser && state->recordLock == 0;
  if (multiUser) {
    if (const char *failure = holdRecordToDelete(table, position)) return failure;
  }
  if (const char *failure = deleteCurrentRecord(table)) {
    if (locksHere) releaseOwnLock(*state);
    return failure;
  }
  if (multiUser) state->recordLock = 0;  // the lock ended with the record
  state->recordDeleted = 1;
  return nullptr;
}

}  // extern "C"
