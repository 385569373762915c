// table_status.cc: PDXNORECS, PDXREFRESH and PDXCHANGED: the record count
// of an open table, and whether other users changed it.
//
// PDXREFRESH is also the refresh step the reads and PDXDELETE run before
// they touch the table. Neither it nor PDXCHANGED records the engine's
// answers in lastResult.
#include "argument_checks.h"
#include "database_pointer.h"
#include "engine_binding.h"
#include "engine_result.h"
#include "error_text.h"
#include "export_lock.h"
#include "session_state.h"
#include "trace_log.h"
#include "zamtable.h"

namespace zt {
namespace {

enum class ChangeCheck {
  Refresh,  // PDXREFRESH: skipped under the table's own lock; takes note of changes
  OnlyAsk,  // PDXCHANGED: always asks, takes no note
};

// Sets *changed to whether other users changed the table, as `check` says.
const char *checkForChanges(DbTable *table, int16_t *changed, ChangeCheck check) {
  const char *name = tableName(table);
  DatabasePointer *state = openTable(table);
  if (!state) return kNullTableHandle;
  if (!changed) return refuseArgument(name);
  *changed = 0;
  if (check == ChangeCheck::Refresh && state->tableLock != 0) return nullptr;
  int16_t engineChanged = 0;
  if (const int16_t result = engine().tableChanged(state->tableHandle, &engineChanged))
    return tableErrorText(name, result);
  if (check == ChangeCheck::Refresh && engineChanged) {
    if (const int16_t result = engine().tableRefresh(state->tableHandle))
      return tableErrorText(name, result);
  }
  *changed = engineChanged;
  return nullptr;
}

}  // namespace
}  // namespace zt

extern "C" {

const char *PDXNORECS(DbTable *table, int32_t *count) {
  using namespace zt;
  ExportLock lock;
  const char *name = tableName(table);
  writeTrace("%s: Rec Number '%.127s'\n", session().traceName, name);
  DatabasePointer *state = openTable(table);
  if (!state) return kNullTableHandle;
  if (!count) return refuseArgument(name);
  int32_t records = 0;
  if (const char *failure =
          reportResult(name, engine().recordCount(state->tableHandle, &records))) {
    *count = 0;
    return failure;
  }
  *count = records;
  return nullptr;
}

const char *PDXREFRESH(DbTable *table, int16_t *changed) {
  zt::ExportLock lock;
  return zt::checkForChanges(table, changed, zt::ChangeCheck::Refresh);
}

const char *PDXCHANGED(DbTable *table, int16_t *changed) {
  zt::ExportLock lock;
  return zt::checkForChanges(table, changed, zt::ChangeCheck::OnlyAsk);
}

}  // extern "C"
