/* by_name.c: whole tables by name. Creates the table "api_byname",
 * copies it, renames the copy, asks which tables exist, compresses one
 * (accepted, changes nothing) and deletes both. */
#include <stdio.h>
#include <string.h>

#include "api_example.h"
#include "zamtable.h"

static char wordField[] = "Word";
static char wordType[] = "A10";
static char *fieldNames[] = {wordField};
static char *fieldTypes[] = {wordType};

static int createTable(const char *name) {
  DbDefinition definition;
  memset(&definition, 0, sizeof definition);
  definition.fieldNames = fieldNames;
  definition.fieldTypes = fieldTypes;
  definition.fieldCount = 1;
  DbTable table;
  memset(&table, 0, sizeof table);
  strcpy(table.name, name);
  table.openMode = 1;
  if (failed("PDXOPEN", PDXOPEN(&table, &definition, 0))) return 1;
  return failed("PDXCLOSE", PDXCLOSE(&table));
}

/* PDXEXIST gives NULL for a table that exists, a text of its own else. */
static int exists(const char *name) {
  const char *answer = PDXEXIST(name);
  printf("PDXEXIST %s: %s\n", name, answer ? answer : "(null: it exists)");
  return answer == NULL;
}

int main(void) {
  if (failed("PDXSTART", PDXSTART("BYNAME", 0, 0, NULL, 0, 1, 0, 0, 1))) return 1;
  PDXTABDELETE("api_byname");
  PDXTABDELETE("api_byname_copy");
  PDXTABDELETE("api_byname_kept");
  int status = createTable("api_byname");
  status |= failed("PDXCOPY", PDXCOPY("api_byname", "api_byname_copy"));
  status |= failed("PDXTABRENAME", PDXTABRENAME("api_byname_copy", "api_byname_kept"));
  status |= wrong("after the rename", exists("api_byname_kept") && !exists("api_byname_copy"),
                  "the tables are not where they should be");
  status |= failed("PDXCOMPRESS", PDXCOMPRESS("api_byname"));
  status |= failed("PDXTABDELETE", PDXTABDELETE("api_byname"));
  status |= failed("PDXTABDELETE", PDXTABDELETE("api_byname_kept"));
  const char *missing = PDXTABDELETE("api_byname");
  printf("PDXTABDELETE of a missing table: %s\n", missing ? missing : "(null)");
  status |= wrong("PDXTABDELETE", missing != NULL && PDXNOERROR() == 120, "did not give 120");
  status |= failed("PDXSTOP", PDXSTOP());
  return status;
}
