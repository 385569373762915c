// finish_read.h: finishRead, the completion step shared by PDXREAD,
// PDXIDXREAD and PDXFLDREAD once the record is current.
#pragma once

#include <cstdint>

#include "zamtable.h"

namespace zt {

// On the current record of the open `table`: places the record lock when
// asked (readFlags bit kReadLock, multi-user only; the guard lock, when
// the guardLocks setting is set, is released right after), moves fields 1
// to lastField into `record` through getRecordFields, and stores the
// record's number in table->recordNumber (-6 when this call locked the
// record). Null, or the table-level failure text. A failure after the
// record was locked keeps the lock in recordLock.
const char *finishRead(DbTable *table, void *record, uint16_t readFlags, uint16_t lastField);

}  // namespace zt
