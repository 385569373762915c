// database_pointer.h: the library's state of one open table, hung on the
// caller's DbTable by PDXOPEN and freed by PDXCLOSE.
//
// The block comes from ZAMALLOC; only the library writes it. Its pointer
// fields borrow the caller's definition, which stays valid and unchanged
// until PDXCLOSE.
#pragma once

#include <cstdint>

#include "zamtable.h"

struct DatabasePointer {
  uint16_t tableHandle;   // engine table handle (operation 8)
  uint16_t recordHandle;  // engine record buffer of the table (operation 19)
  uint16_t recordLock;    // engine record lock handle held; 0 = none
  char **fieldNames;      // the definition's field names
  int16_t fieldCount;     // the definition's field count
  char **fieldTypes;      // the definition's field type strings
  int16_t recordDeleted;  // 1 after PDXDELETE, until the next positioning read
  int16_t tableLock;      // table lock code (1..4) held through PDXLOCK; 0 = none
  void *memoRecord;       // record image of the last read with full memo texts
};

namespace zt {

// The fixed text for an operation on a table that is not open.
inline constexpr const char *kNullTableHandle = "NULL Table Handle";

// The table's state, or null when `table` (or its pointer) is null.
inline DatabasePointer *openTable(const DbTable *table) {
  return table ? table->databasePointer : nullptr;
}

// The table's name for trace lines and failure texts ("" for a null
// table). Formats print it with "%.127s", so an unterminated name field is
// never read past its 127 characters.
inline const char *tableName(const DbTable *table) {
  return table ? table->name : "";
}

}  // namespace zt
