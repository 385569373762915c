// placeholder.cc: stand-in until the engine lands; every operation gives 78.
#include "tabengine.h"
extern "C" {
// The parameters have no names because no body reads them. Null pointers and unknown handles
// therefore give 78 like everything else, and no call depends on another having come first.
int16_t te_session_start(const char *, int16_t) { return 78; }
int16_t te_session_end(void) { return 78; }
int16_t te_password_add(const char *) { return 78; }
int16_t te_password_remove(const char *) { return 78; }
int16_t te_lock_holder(int16_t, char *) { return 78; }
int16_t te_table_exists(const char *, int16_t *) { return 78; }
int16_t te_table_create(const char *, int16_t, const char *const *, const char *const *) { return 78; }
int16_t te_table_delete(const char *) { return 78; }
int16_t te_table_copy(const char *, const char *) { return 78; }
int16_t te_table_rename(const char *, const char *) { return 78; }
// The handle is not written, so the caller's variable keeps whatever it held before; only the
// return value tells that there is no open table.
int16_t te_table_open(const char *, uint16_t *, int16_t, int16_t) { return 78; }
int16_t te_table_close(uint16_t) { return 78; }
int16_t te_record_count(uint16_t, int32_t *) { return 78; }
int16_t te_table_changed(uint16_t, int16_t *) { return 78; }
int16_t te_table_refresh(uint16_t) { return 78; }
int16_t te_table_lock(uint16_t, int16_t) { return 78; }
int16_t te_table_unlock(uint16_t, int16_t) { return 78; }
int16_t te_index_add(const char *, int16_t, const int16_t *, int16_t) { return 78; }
int16_t te_index_drop(const char *, int16_t) { return 78; }
int16_t te_index_map(const char *, int16_t, const int16_t *, const char *, int16_t, int16_t *) { return 78; }
// None of the output pointers is written, here or in the other functions that take them. A caller
// that skips the return value reads its own old data.
int16_t te_index_describe(const char *, char *, int16_t *, int16_t *, int16_t *, int16_t *) { return 78; }
int16_t te_buffer_open(uint16_t, uint16_t *) { return 78; }
int16_t te_buffer_close(uint16_t) { return 78; }
int16_t te_buffer_empty(uint16_t) { return 78; }
int16_t te_record_get(uint16_t, uint16_t) { return 78; }
int16_t te_put_short(uint16_t, int16_t, int16_t) { return 78; }
int16_t te_put_number(uint16_t, int16_t, double) { return 78; }
int16_t te_put_alpha(uint16_t, int16_t, const char *) { return 78; }
int16_t te_put_date(uint16_t, int16_t, int32_t) { return 78; }
int16_t te_get_short(uint16_t, int16_t, int16_t *) { return 78; }
int16_t te_get_number(uint16_t, int16_t, double *) { return 78; }
// The text buffer gets no terminator either, so it must not be read as a string after the call.
int16_t te_get_alpha(uint16_t, int16_t, int16_t, char *) { return 78; }
int16_t te_get_date(uint16_t, int16_t, int32_t *) { return 78; }
// The date conversions need no table or session, yet they give 78 as well and compute nothing.
int16_t te_date_decode(int32_t, int16_t *, int16_t *, int16_t *) { return 78; }
int16_t te_date_encode(int16_t, int16_t, int16_t, int32_t *) { return 78; }
int16_t te_goto_number(uint16_t, int32_t) { return 78; }
int16_t te_goto_first(uint16_t) { return 78; }
int16_t te_goto_last(uint16_t) { return 78; }
int16_t te_goto_next(uint16_t) { return 78; }
int16_t te_goto_prev(uint16_t) { return 78; }
int16_t te_search_key(uint16_t, uint16_t, int16_t, int16_t) { return 78; }
int16_t te_search_field(uint16_t, uint16_t, int16_t, int16_t) { return 78; }
int16_t te_record_number(uint16_t, int32_t *) { return 78; }
int16_t te_record_add(uint16_t, uint16_t) { return 78; }
int16_t te_record_insert(uint16_t, uint16_t) { return 78; }
int16_t te_record_replace(uint16_t, uint16_t) { return 78; }
int16_t te_record_delete(uint16_t) { return 78; }
// Nothing has been stored when this returns, and 78 is how the caller learns it.
int16_t te_save(void) { return 78; }
int16_t te_record_lock(uint16_t, uint16_t *) { return 78; }
int16_t te_record_unlock(uint16_t, uint16_t) { return 78; }
int16_t te_goto_locked(uint16_t, uint16_t) { return 78; }
// The blob functions from here on and te_memo_head are also defined in engine/memo_values.cc under
// the same C names. A program can link only one definition of each, so these lines have to go when
// that file is built in.
int16_t te_blob_open_read(uint16_t, int16_t, uint16_t *) { return 78; }
int16_t te_blob_open_write(uint16_t, int16_t, uint16_t *, int32_t, int16_t) { return 78; }
int16_t te_blob_close(uint16_t, int16_t) { return 78; }
int16_t te_blob_drop(uint16_t, int16_t) { return 78; }
int16_t te_blob_size(uint16_t, int32_t *) { return 78; }
int16_t te_blob_read(uint16_t, uint16_t, int32_t, void *) { return 78; }
int16_t te_blob_write(uint16_t, uint16_t, int32_t, const void *) { return 78; }
// Neither dst nor count is set, so count cannot be used to tell how much of dst is filled.
int16_t te_memo_head(uint16_t, int16_t, int16_t, char *, int16_t *) { return 78; }
}
