/* c_header_test.c: the public headers compiled as plain C, linked against
 * the shipped libraries: the boundary records have their packed layout,
 * the exports can be called from C, and an application's own function-like
 * ASSERT macro, defined before zamshare.h, leaves the ASSERT export
 * declared and callable as (ASSERT). */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

/* An application's own assertion macro, as many have one. */
#define ASSERT(condition) ((condition) ? (void)0 : (void)fprintf(stderr, "%s\n", #condition))

#include "zamshare.h"
#include "zamtable.h"

static char lastMessage[160];

/* Keeps a ZAMSHARE message instead of showing it; answers OK (1). */
static int16_t keepMessage(const char *text) {
  snprintf(lastMessage, sizeof lastMessage, "%s", text);
  return 1;
}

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

  ZamMessageHook previous = ZAMSETMESSAGEHOOK(keepMessage);
  CHECK((ASSERT)("c_header_test.c", 7, "export") == 1);
  ZAMSETMESSAGEHOOK(previous);
  CHECK(strcmp(lastMessage, "Assertion failure Line 7 in c_header_test.c. export") == 0);
  ASSERT(lastMessage[0] != '\0'); /* the application's macro still works */
  printf("1 passed, 0 failed\n");
  return 0;
}
