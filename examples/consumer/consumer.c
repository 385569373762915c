/* consumer.c: a small application on the installed ZAMTABLE libraries. It
 * starts a session, creates (or opens) the keyed table "consumer_people"
 * in the current directory, writes one record, reads it back by key,
 * checks what it read and stops. Exit code 0 when all of that worked.
 * It calls ZAMSHARE's allocator directly too: linking zamtable::zamtable
 * brings ZAMSHARE and the engine along. */
#include <stdio.h>
#include <string.h>

#include "zamshare.h"
#include "zamtable.h"

/* The record image of the table: fields Name A20, Age S, packed. */
#pragma pack(push, 1)
typedef struct Person {
  char name[21];
  int16_t age;
} Person;
#pragma pack(pop)

static char nameField[] = "Name", ageField[] = "Age";
static char nameType[] = "A20", ageType[] = "S";
static char *fieldNames[] = {nameField, ageField};
static char *fieldTypes[] = {nameType, ageType};
static int16_t keyFields[] = {1};

/* Prints the step's failure text, if any; returns 1 on failure. */
static int failed(const char *step, const char *text) {
  if (!text) return 0;
  fprintf(stderr, "%s: %s\n", step, text);
  return 1;
}

/* The table's definition: two fields, keyed on the first. */
static DbDefinition peopleDefinition(void) {
  DbDefinition definition;
  memset(&definition, 0, sizeof definition);
  definition.fieldNames = fieldNames;
  definition.fieldTypes = fieldTypes;
  definition.fieldCount = 2;
  definition.primaryKey.keyFields = keyFields;
  definition.primaryKey.keyFieldCount = 1;
  return definition;
}

/* Creates the table on the first run, opens it on later ones. */
static const char *openPeople(DbTable *table, DbDefinition *definition) {
  memset(table, 0, sizeof *table);
  strcpy(table->name, "consumer_people");
  table->openMode = PDXEXIST(table->name) ? 1 : 2;
  return PDXOPEN(table, definition, 0);
}

/* Writes Ada, 36 (replacing an earlier run's record) and reads her back
 * into a record from the shared allocator. */
static int writeAndRead(DbTable *table) {
  Person ada, key;
  memset(&ada, 0, sizeof ada);
  strcpy(ada.name, "Ada");
  ada.age = 36;
  key = ada;
  Person *found = ZAMALLOC((int16_t)sizeof(Person));
  if (!found) return 1;
  if (!PDXIDXREAD(table, 1, &key, found, PDX_FIRST, 0, 0)) PDXDELETE(table, table->recordNumber);
  int status = failed("PDXWRITE", PDXWRITE(table, PDX_NEW_RECORD, &ada));
  memset(found, 0, sizeof *found);
  if (!status) status = failed("PDXIDXREAD", PDXIDXREAD(table, 1, &key, found, PDX_FIRST, 0, 0));
  if (!status && (strcmp(found->name, "Ada") != 0 || found->age != 36)) {
    fprintf(stderr, "read back '%s', %d instead of 'Ada', 36\n", found->name, found->age);
    status = 1;
  }
  if (!status) printf("read back %s, %d\n", found->name, found->age);
  ZAMFREE(found);
  return status;
}

int main(void) {
  DbTable table;
  DbDefinition definition = peopleDefinition();
  if (failed("PDXSTART", PDXSTART("CONSUMER", 1, 0, NULL, 0, 1, 0, 0, 0))) return 1;
  int status = failed("PDXOPEN", openPeople(&table, &definition));
  if (!status) {
    status = writeAndRead(&table);
    status |= failed("PDXCLOSE", PDXCLOSE(&table));
  }
  status |= failed("PDXSTOP", PDXSTOP());
  return status;
}
