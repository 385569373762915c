// record_reads.cc: PDXREAD (by position), PDXIDXREAD (by leading key
// fields) and PDXFLDREAD (by one field's value).
//
// Each read runs: trace line, refresh, guard lock, record buffer and
// positioning or search, then finishRead (record lock, guard release,
// transfer, record number) and the " Record" trace line. A failure before
// finishRead releases a guard lock the call took and writes no " Record"
// line.
#include <cstdint>
#include <optional>

#include "argument_checks.h"
#include "database_pointer.h"
#include "engine_binding.h"
#include "engine_result.h"
#include "error_text.h"
#include "export_lock.h"
#include "field_transfer.h"
#include "finish_read.h"
#include "lock_protocol.h"
#include "record_text.h"
#include "session_state.h"
#include "tabengine.h"
#include "trace_log.h"
#include "zamtable.h"

namespace zt {
namespace {

// Refresh thresholds: the reads refresh while refreshMode is below them.
constexpr int16_t kRefreshBelowForPosition = 1;  // PDXREAD, PDXFLDREAD
constexpr int16_t kRefreshBelowForKey = 2;       // PDXIDXREAD

// Refresh and guard lock, in multi-user mode; guardTaken tells whether
// this call took the guard lock. Null, or the failure text.
const char *prepareRead(DbTable *table, int16_t refreshBelow, uint16_t readFlags,
                        bool &guardTaken) {
  if (session().singleUser) return nullptr;
  if (const char *failure = refreshWhenBelow(table, refreshBelow)) return failure;
  if (session().guardLocks == 0 || (readFlags & kReadLock) == 0) return nullptr;
  if (const int16_t result = takeGuardLock(*openTable(table)))
    return reportResult(tableName(table), result);
  guardTaken = true;
  return nullptr;
}

// A failed positioning or search: releases the guard lock the call took
// and reports `result`.
const char *abandonRead(DbTable *table, bool guardTaken, int16_t result) {
  if (guardTaken) releaseGuardLock(*openTable(table));
  return reportResult(tableName(table), result);
}

// finishRead, then the " Record" line whatever it returned.
const char *completeRead(DbTable *table, void *record, uint16_t readFlags, uint16_t lastField) {
  const char *failure = finishRead(table, record, readFlags, lastField);
  if (traceActive()) writeTrace(" Record '%s'\n", recordText(openTable(table), record).c_str());
  return failure;
}

// The move of PDXREAD: a position code or a record number.
int16_t moveTo(const DatabasePointer &state, int32_t position) {
  switch (position) {
    case PDX_LAST:
      return engine().gotoLast(state.tableHandle);
    case PDX_PREVIOUS:
      return engine().gotoPrev(state.tableHandle);
    case PDX_FIRST:
      return engine().gotoFirst(state.tableHandle);
    case PDX_NEXT:  // right after a delete the following record is current already
      return state.recordDeleted ? 0 : engine().gotoNext(state.tableHandle);
    default:
      return engine().gotoNumber(state.tableHandle, position);
  }
}

// What tells PDXIDXREAD and PDXFLDREAD apart.
struct SearchKind {
  int16_t refreshBelow;
  bool byKey;  // leading key fields (operation 46), else one field (47)
};
constexpr SearchKind kKeySearch{kRefreshBelowForKey, true};
constexpr SearchKind kFieldSearch{kRefreshBelowForPosition, false};

// The engine search mode of `mode`; none for a mode without one (the
// only ones are -1 first, 0 next and -5 match or closest).
std::optional<int16_t> engineSearchMode(int32_t mode) {
  switch (mode) {
    case PDX_FIRST:
      return TE_SEARCH_FIRST;
    case PDX_NEXT:
      return TE_SEARCH_NEXT;
    case PDX_CLOSEST:
      return TE_SEARCH_CLOSEST;
    default:
      return std::nullopt;
  }
}

// The field count (46) or field number (47) searched by: the argument, or
// its magnitude when the buffer is searched as it stands.
int16_t searchedFields(int16_t fieldArgument) {
  const int magnitude = fieldArgument < 0 ? -fieldArgument : fieldArgument;
  return static_cast<int16_t>(magnitude > INT16_MAX ? INT16_MAX : magnitude);
}

// Moves fields 1 to fieldArgument of `key` into the emptied buffer when
// fieldArgument is positive (a field search passes its field number as
// both arguments of putRecordFields). Otherwise the buffer stays as the
// last read or write left it. The key's memo texts, once in the buffer,
// are released as putRecordFields has always released them for a search.
int16_t putSearchKey(const SearchKind &kind, DbTable *table, int16_t fieldArgument, void *key) {
  if (fieldArgument <= 0) return 0;
  const int16_t firstField = kind.byKey ? 1 : fieldArgument;
  if (const int16_t result = putRecordFields(table, key, firstField, fieldArgument)) return result;
  releaseMemoTexts(table, key, firstField, fieldArgument);
  return 0;
}

int16_t search(const SearchKind &kind, const DatabasePointer &state, int16_t fields,
               int16_t engineMode) {
  return kind.byKey
             ? engine().searchKey(state.tableHandle, state.recordHandle, fields, engineMode)
             : engine().searchField(state.tableHandle, state.recordHandle, fields, engineMode);
}

// PDXIDXREAD and PDXFLDREAD after their trace line.
const char *searchRead(const SearchKind &kind, DbTable *table, int16_t fieldArgument, void *key,
                       void *record, int32_t mode, uint16_t readFlags, uint16_t lastField) {
  DatabasePointer *state = openTable(table);
  if (!state) return kNullTableHandle;
  const std::optional<int16_t> searchMode = engineSearchMode(mode);
  if (!searchMode || !record || (!key && fieldArgument > 0)) return refuseArgument(table->name);
  bool guardTaken = false;
  if (const char *failure = prepareRead(table, kind.refreshBelow, readFlags, guardTaken))
    return failure;
  const int16_t putResult = putSearchKey(kind, table, fieldArgument, key);
  int16_t engineMode = *searchMode;
  if (kind.byKey) {
    if (mode == PDX_NEXT && state->recordDeleted) engineMode = TE_SEARCH_FIRST;
    state->recordDeleted = 0;
  }
  int16_t result = putResult;
  if (result == 0) {
    result = storeResult(search(kind, *state, searchedFields(fieldArgument), engineMode));
    // Only the search's "not found" means the closest record is current.
    if (result == TE_ERR_RECORD_NOT_FOUND && mode == PDX_CLOSEST) result = 0;
  }
  if (result != 0) return abandonRead(table, guardTaken, result);
  return completeRead(table, record, readFlags, lastField);
}

}  // namespace
}  // namespace zt

extern "C" {

// Contracts in zamtable.h. A null record (or a null key whose fields are
// to be moved) and search modes other than -1, 0 and -5 are refused with
// the table-level text of 33 before any engine call.

const char *PDXREAD(DbTable *table, int32_t position, void *record, uint16_t readFlags,
                    uint16_t lastField) {
  using namespace zt;
  ExportLock lock;
  session().lastResult = 0;
  DatabasePointer *state = openTable(table);
  writeTrace("%s: Rec Read '%.127s' %ld %d\n", session().traceName, tableName(table),
             static_cast<long>(position), readFlags);
  if (!state) return kNullTableHandle;
  if (!record) return refuseArgument(table->name);
  bool guardTaken = false;
  if (const char *failure = prepareRead(table, kRefreshBelowForPosition, readFlags, guardTaken))
    return failure;
  int16_t result = storeResult(engine().bufferEmpty(state->recordHandle));
  if (result == 0) result = storeResult(moveTo(*state, position));
  state->recordDeleted = 0;
  if (result != 0) return abandonRead(table, guardTaken, result);
  return completeRead(table, record, readFlags, lastField);
}

const char *PDXIDXREAD(DbTable *table, int16_t noFields, void *key, void *record, int32_t mode,
                       uint16_t readFlags, uint16_t lastField) {
  using namespace zt;
  ExportLock lock;
  if (traceActive())
    writeTrace("%s: Rec IdxRead '%.127s' NoFields:%d Key:'%s' Mode:%d\n", session().traceName,
               tableName(table), noFields, recordText(openTable(table), key).c_str(),
               static_cast<int16_t>(mode));
  return searchRead(kKeySearch, table, noFields, key, record, mode, readFlags, lastField);
}

const char *PDXFLDREAD(DbTable *table, int16_t fieldNo, void *key, void *record, int32_t mode,
                       uint16_t readFlags, uint16_t lastField) {
  using namespace zt;
  ExportLock lock;
  if (traceActive())
    writeTrace("%s: Rec FldRead '%.127s' FieldNo:%d Key:'%s' Mode:%d Lock:%d\n",
               session().traceName, tableName(table), fieldNo,
               recordText(openTable(table), key).c_str(), static_cast<int16_t>(mode), readFlags);
  return searchRead(kFieldSearch, table, fieldNo, key, record, mode, readFlags, lastField);
}

}  // extern "C"
