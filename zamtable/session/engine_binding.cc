// engine_binding.cc: the default binding of the engine operations to the
// tabengine library, and the switch that lets tests bind another engine.
#include "engine_binding.h"

#include "tabengine.h"

namespace zt {
namespace {

// The designated entries must stand in the order in which EngineBinding declares them, or the
// initializer does not compile. An entry left out would compile as a null pointer and fail when
// called. Many entries share a signature, so the compiler cannot notice te_goto_first and
// te_goto_last exchanged; check each pair by name.
const EngineBinding kTabEngine = {
    .sessionStart = te_session_start,
    .sessionEnd = te_session_end,
    .passwordAdd = te_password_add,
    .passwordRemove = te_password_remove,
    .lockHolder = te_lock_holder,
    .tableExists = te_table_exists,
    .tableCreate = te_table_create,
    .tableDelete = te_table_delete,
    .tableCopy = te_table_copy,
    .tableRename = te_table_rename,
    .tableOpen = te_table_open,
    .tableClose = te_table_close,
    .recordCount = te_record_count,
    .tableChanged = te_table_changed,
    .tableRefresh = te_table_refresh,
    .tableLock = te_table_lock,
    .tableUnlock = te_table_unlock,
    .indexAdd = te_index_add,
    .indexDrop = te_index_drop,
    .indexMap = te_index_map,
    .indexDescribe = te_index_describe,
    .bufferOpen = te_buffer_open,
    .bufferClose = te_buffer_close,
    .bufferEmpty = te_buffer_empty,
    .recordGet = te_record_get,
    .putShort = te_put_short,
    .putNumber = te_put_number,
    .putAlpha = te_put_alpha,
    .putDate = te_put_date,
    .getShort = te_get_short,
    .getNumber = te_get_number,
    .getAlpha = te_get_alpha,
    .getDate = te_get_date,
    .dateDecode = te_date_decode,
    .dateEncode = te_date_encode,
    .gotoNumber = te_goto_number,
    .gotoFirst = te_goto_first,
    .gotoLast = te_goto_last,
    .gotoNext = te_goto_next,
    .gotoPrev = te_goto_prev,
    .searchKey = te_search_key,
    .searchField = te_search_field,
    .recordNumber = te_record_number,
    .recordAdd = te_record_add,
    .recordInsert = te_record_insert,
    .recordReplace = te_record_replace,
    .recordDelete = te_record_delete,
    .save = te_save,
    .recordLock = te_record_lock,
    .recordUnlock = te_record_unlock,
    .gotoLocked = te_goto_locked,
    .blobOpenRead = te_blob_open_read,
    .blobOpenWrite = te_blob_open_write,
    .blobClose = te_blob_close,
    .blobDrop = te_blob_drop,
    .blobSize = te_blob_size,
    .blobRead = te_blob_read,
    .blobWrite = te_blob_write,
    .memoHead = te_memo_head,
};

// Not null at any time: it starts at kTabEngine, and bindEngine turns a null argument back into
// that address. engine() relies on this and dereferences it without a test.
const EngineBinding *bound = &kTabEngine;

}  // namespace

// The callers shown ask for the binding at each operation, so a newly bound engine takes effect
// with the next call. A reference kept across bindEngine would go on using the earlier engine.
const EngineBinding &engine() {
  return *bound;
}

// Handing the returned pointer back undoes the binding, so nested bindings unwind in reverse
// order. The first call returns the address of kTabEngine, not null.
const EngineBinding *bindEngine(const EngineBinding *binding) {
  const EngineBinding *previous = bound;
  bound = binding ? binding : &kTabEngine;
  return previous;
}

}  // namespace zt
