// record_unlock.cc: PDXRECUNLOCK, which gives up the table's record lock
// after releasing the memo texts of the last full read.
#include "database_pointer.h"
#include "engine_binding.h"
#include "engine_result.h"
#include "export_lock.h"
#include "session_state.h"
#include "trace_log.h"
#include "zamtable.h"

namespace zt {
namespace {
constexpr const char *kRecordNotLocked = "Record not locked";
}  // namespace
}  // namespace zt

extern "C" {

// Contract in zamtable.h. In single-user mode: null at once, no trace
// line. No lock held: "Record not locked". A failure keeps recordLock.
const char *PDXRECUNLOCK(DbTable *table) {
  using namespace zt;
  ExportLock lock;
  if (session().singleUser) return nullptr;
  const char *name = tableName(table);
  writeTrace("%s: Rec Unlock '%.127s'\n", session().traceName, name);
  DatabasePointer *state = openTable(table);
  if (!state) return kNullTableHandle;
  if (state->recordLock == 0) return kRecordNotLocked;
  if (const char *failure = PDXFREE(table)) return failure;
  if (const char *failure =
          reportResult(name, engine().recordUnlock(state->tableHandle, state->recordLock)))
    return failure;
  state->recordLock = 0;
  return nullptr;
}

}  // extern "C"
