// finish_read.cc: record lock, field transfer and record number of a read.
#include "finish_read.h"

#include "database_pointer.h"
#include "engine_binding.h"
#include "engine_result.h"
#include "field_transfer.h"
#include "lock_protocol.h"
#include "session_state.h"

namespace zt {

// Each step returns at its first failure, so table->recordNumber changes only after the lock, the
// transfer and the number query have all succeeded.
const char *finishRead(DbTable *table, void *record, uint16_t readFlags, uint16_t lastField) {
  DatabasePointer &state = *openTable(table);
  const char *name = tableName(table);
  const bool locks = session().singleUser == 0 && (readFlags & kReadLock) != 0;
  if (locks) {
    // Locking comes before the transfer, so the image is filled while this table already holds the
    // record.
    if (const int16_t result = lockCurrentRecord(state)) return reportResult(name, result);
  }
  if (const int16_t result = getRecordFields(table, record, readFlags, lastField))
    return reportResult(name, result);
  int32_t number = 0;
  // Queried even when `locks` discards the number, so a failure here still fails the read.
  if (const char *failure = reportResult(name, engine().recordNumber(state.tableHandle, &number)))
    return failure;
  table->recordNumber = locks ? PDX_LOCKED_RECORD : number;
  return nullptr;
}

}  // namespace zt
