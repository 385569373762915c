// table_close.cc: PDXCLOSE: releases a held table lock, closes the record
// buffer and the table, and frees the DatabasePointer.
#include "database_pointer.h"
#include "engine_binding.h"
#include "engine_result.h"
#include "export_lock.h"
#include "session_state.h"
#include "trace_log.h"
#include "zamshare.h"
#include "zamtable.h"

extern "C" {

const char *PDXCLOSE(DbTable *table) {
  using namespace zt;
  ExportLock lock;
  const char *name = tableName(table);
  writeTrace("%s: Db Close '%.127s'\n", session().traceName, name);
  DatabasePointer *state = openTable(table);
  if (!state) return kNullTableHandle;
  if (state->tableLock != 0) {
    if (const char *failure = PDXUNLOCK(table)) return failure;
  }
  if (const char *failure = reportResult(name, engine().bufferClose(state->recordHandle)))
    return failure;
  if (const char *failure = reportResult(name, engine().tableClose(state->tableHandle)))
    return failure;
  ZAMFREE(state);  // its result is not looked at
  table->databasePointer = nullptr;
  return nullptr;
}

}  // extern "C"
