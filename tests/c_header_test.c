/* c_header_test.c: the public headers compiled as plain C, linked against
 * the shipped libraries: the boundary records have their packed layout and
 * the exports can be called from C. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "zamshare.h"
#include "zamtable.h"

#define CHECK(condition)                                              \
  do {                                                                \
    if (!(condition)) {                                               \
      fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #condition); \
      return 1;                                                       \
    }                                                                 \
  } while (0)

int main(void) {
  const size_t p = sizeof(void *);
  CHECK(sizeof(IndexSpec) == p + 2);
  CHECK(sizeof(DbDefinition) == 2 * p + 2 + 12 * (p + 2));
  CHECK(sizeof(DbTable) == 128 + 1 + p + 4);
  CHECK(offsetof(DbTable, openMode) == 128);
  CHECK(offsetof(DbTable, databasePointer) == 129);
  CHECK(offsetof(DbTable, recordNumber) == 129 + p);
  CHECK(offsetof(DbDefinition, fieldCount) == 2 * p);
  CHECK(offsetof(DbDefinition, primaryKey) == 2 * p + 2);
  CHECK(offsetof(DbDefinition, secondaryIndexes) == 2 * p + 2 + (p + 2));

  CHECK(PDXNOERROR() == 0);
  CHECK(strcmp(PDXNETERROR(), "") == 0);
  void *block = ZAMALLOC(16);
  CHECK(block != NULL);
  CHECK(ZAMFREE(block) == 0);
  CHECK(WEP(0) == 1);
  printf("1 passed, 0 failed\n");
  return 0;
}
