// memo_free.cc: PDXFREE, which releases the memo texts of the record image
// that the table's last full read filled (memoRecord).
//
// It sends nothing to the engine, leaves lastResult alone and keeps
// memoRecord: a second call finds only null pointers.
#include "database_pointer.h"
#include "export_lock.h"
#include "record_layout.h"
#include "session_state.h"
#include "trace_log.h"
#include "zamshare.h"
#include "zamtable.h"

namespace zt {
namespace {

constexpr const char *kFreeBlobMemoryError = "Free BLOB Memory Error";
constexpr int16_t kFreeFailed = 1;  // the walk's stop signal

// Releases every memo text of `image` and nulls the pointers; stops at the
// first block ZAMFREE refuses, leaving that pointer and every later field.
int16_t releaseMemoTexts(const DatabasePointer &state, void *image) {
  return walkFields(state.fieldTypes, state.fieldCount, state.fieldCount,
                    [&](const FieldLayout &field) -> int16_t {
                      if (field.kind != ImageFieldKind::Memo) return 0;
                      if (ZAMFREE(memoText(image, field)) != 0) return kFreeFailed;
                      setMemoText(image, field, nullptr);
                      return 0;
                    });
}

}  // namespace
}  // namespace zt

extern "C" {

// Contract in zamtable.h. A table that is not open gives "NULL Table
// Handle" after the trace line.
const char *PDXFREE(DbTable *table) {
  using namespace zt;
  ExportLock lock;
  DatabasePointer *state = openTable(table);
  writeTrace("%s: Db Free '%.127s'\n", session().traceName, tableName(table));
  if (!state) return kNullTableHandle;
  if (!state->memoRecord) return nullptr;
  if (releaseMemoTexts(*state, state->memoRecord) != 0) return kFreeBlobMemoryError;
  return nullptr;
}

}  // extern "C"
