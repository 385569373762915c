// field_transfer.h: moving fields between a caller's record image and the
// open table's engine record buffer, memo texts included.
//
// Both walks start at field 1 and byte 0 and look the layout up afresh
// from the table's type strings (record_layout.h). They return 0 when
// every requested field was moved, otherwise the first engine result that
// failed (already stored in lastResult), or kMemoAllocationFailed.
//
// Memo texts: the memo text pointer in an image owns its ZAMALLOC block.
// putRecordFields stores each text in its blob and leaves the block where
// it is; releaseMemoTexts frees the blocks and nulls the pointers once the
// write (or search) they served has succeeded, so a refused write leaves
// the caller every text it gave. A full read (readFlags bit kReadMemos)
// stores a new block there, an inline read nulls the pointer.
#pragma once

#include <cstdint>

#include "error_text.h"  // kMemoAllocationFailed
#include "zamtable.h"

namespace zt {

// The largest ZAMALLOC request: a memo text read whole, with its NUL, is at
// most one byte shorter.
inline constexpr int32_t kMaxMemoBlock = 32767;
// The longest memo text a write takes: stored with its NUL, a full read
// gives it back whole (the blob and one more NUL fill kMaxMemoBlock).
inline constexpr int32_t kMaxMemoText = kMaxMemoBlock - 2;

// Read flag bits.
inline constexpr uint16_t kReadMemos = PDX_READ_MEMOS;  // memo texts whole; remembered
inline constexpr uint16_t kReadLock = PDX_READ_LOCK;    // lock the record read

// Empties the record buffer, then moves fields 1 to lastField of `record`
// into it (-1: every field; both arguments above 255: every field; below 1
// after that: none; never past the table's fieldCount). firstField takes
// part only in the 255 rule. `table` is open and `record` a valid image of
// its layout; memo texts are stored and stay owned by the record. An alpha
// field without a NUL in its n + 1 bytes is handed over as those n + 1
// characters (which the engine refuses as too long); a memo text longer
// than kMaxMemoText characters (or without a NUL within them) is refused
// with 54 before any blob is opened.
int16_t putRecordFields(DbTable *table, void *record, int16_t firstField, int16_t lastField);

// Releases (ZAMFREE) the memo texts of the fields putRecordFields moved
// with the same arguments and nulls their pointers; null pointers stay
// null. `table` is open and `record` a valid image of its layout.
void releaseMemoTexts(DbTable *table, void *record, int16_t firstField, int16_t lastField);

// Reads the current record into the record buffer and moves fields 1 to
// lastField (0, or the allFields setting: every field; never past the
// table's fieldCount) into `record`. readFlags bit kReadMemos reads memo
// texts whole into new ZAMALLOC blocks and remembers `record` in
// memoRecord; the caller keeps `record` alive while the table is open.
int16_t getRecordFields(DbTable *table, void *record, uint16_t readFlags, uint16_t lastField);

}  // namespace zt
