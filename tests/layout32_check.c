/* layout32_check.c: compiled with -m32 (never linked): the boundary
 * records with 4-byte pointers have exactly the 16-bit interface's sizes
 * and offsets. */
#include <stddef.h>

#include "zamtable.h"

_Static_assert(sizeof(void *) == 4, "build this check with -m32");
_Static_assert(sizeof(IndexSpec) == 6, "IndexSpec is 6 bytes");
_Static_assert(offsetof(IndexSpec, keyFieldCount) == 4, "keyFieldCount at 4");
_Static_assert(sizeof(DbDefinition) == 82, "DbDefinition is 82 bytes");
_Static_assert(offsetof(DbDefinition, fieldTypes) == 4, "fieldTypes at 4");
_Static_assert(offsetof(DbDefinition, fieldCount) == 8, "fieldCount at 8");
_Static_assert(offsetof(DbDefinition, primaryKey) == 10, "primaryKey at 10");
_Static_assert(offsetof(DbDefinition, secondaryIndexes) == 16, "secondaryIndexes at 16");
_Static_assert(sizeof(DbTable) == 137, "DbTable is 137 bytes");
_Static_assert(offsetof(DbTable, openMode) == 128, "openMode at 128");
_Static_assert(offsetof(DbTable, databasePointer) == 129, "databasePointer at 129");
_Static_assert(offsetof(DbTable, recordNumber) == 133, "recordNumber at 133");
