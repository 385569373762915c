/* indexes.c: indexes by table name. Creates "api_indexes" without any
 * index and fills it, closes it (index work needs a table no session has
 * open), adds a primary key, a secondary index on one field and a
 * composite one, asks for the composite index's number, opens the table
 * in that index's order and reads the first record, then drops every
 * index again. */
#include <stdio.h>
#include <string.h>

#include "api_example.h"
#include "zamtable.h"

#pragma pack(push, 1)
typedef struct Person { /* Name A20, City A20, Age S */
  char name[21];
  char city[21];
  int16_t age;
} Person;
#pragma pack(pop)

static char nameField[] = "Name", cityField[] = "City", ageField[] = "Age";
static char alphaType[] = "A20", shortType[] = "S";
static char *fieldNames[] = {nameField, cityField, ageField};
static char *fieldTypes[] = {alphaType, alphaType, shortType};
static const char *const kTable = "api_indexes";

/* Opens the table in the order of index `indexNo`; `openMode` 1 creates
 * it first, without indexes (the definition names none). */
static const char *openPeople(DbTable *table, int8_t openMode, int16_t indexNo) {
  static DbDefinition definition;
  definition.fieldNames = fieldNames;
  definition.fieldTypes = fieldTypes;
  definition.fieldCount = 3;
  memset(table, 0, sizeof *table);
  strcpy(table->name, kTable);
  table->openMode = openMode;
  return PDXOPEN(table, &definition, indexNo);
}

static int createAndFill(void) {
  static const Person people[] = {{"Ada", "Paris", 36}, {"Bob", "Lyon", 41}, {"Cy", "Lyon", 29}};
  DbTable table;
  if (failed("PDXOPEN (create)", openPeople(&table, 1, 0))) return 1;
  int status = 0;
  for (size_t i = 0; i < sizeof people / sizeof people[0]; ++i) {
    Person person = people[i];
    status |= failed("PDXWRITE", PDXWRITE(&table, PDX_NEW_RECORD, &person));
  }
  return status | failed("PDXCLOSE", PDXCLOSE(&table));
}

static int addIndexes(int16_t *composite) {
  static const int16_t byName[] = {1}, byAge[] = {3}, byCityAndAge[] = {2, 3};
  int status = failed("primary key", PDXINDEXADD(kTable, byName, 1, 1));
  status |= failed("secondary index", PDXINDEXADD(kTable, byAge, 1, 2));
  status |= failed("composite index", PDXINDEXADD(kTable, byCityAndAge, 2, 3));
  /* The same fields and case mode give the number the index already has. */
  status |= failed("PDXINDEXMAP", PDXINDEXMAP(kTable, byCityAndAge, 2, 1, composite));
  status |= failed("PDXINDEXQUERY", PDXINDEXQUERY(kTable, composite));
  printf("composite index City, Age: number %d\n", *composite);
  return status;
}

/* The first record in the order of index `indexNo` is named `wanted`. */
static int firstInOrder(int16_t indexNo, const char *wanted) {
  DbTable table;
  if (failed("PDXOPEN (index order)", openPeople(&table, 2, indexNo))) return 1;
  Person person;
  memset(&person, 0, sizeof person);
  int status = failed("PDXREAD", PDXREAD(&table, PDX_FIRST, &person, 0, 0));
  printf("first in the order of index %d: %s, %s, %d\n", indexNo, person.name, person.city,
         person.age);
  status |= wrong("PDXREAD", strcmp(person.name, wanted) == 0, "read the wrong record");
  return status | failed("PDXCLOSE", PDXCLOSE(&table));
}

int main(void) {
  if (failed("PDXSTART", PDXSTART("INDEXES", 0, 0, NULL, 0, 1, 0, 0, 0))) return 1;
  PDXTABDELETE(kTable);
  int16_t composite = 0;
  int status = createAndFill();
  if (!status) status = addIndexes(&composite);
  if (!status)
    status = firstInOrder(0, "Ada") | firstInOrder(3, "Cy") | firstInOrder(composite, "Cy");
  status |= failed("PDXINDEXDROP", PDXINDEXDROP(kTable));
  const char *gone = PDXINDEXQUERY(kTable, &composite);
  status |= wrong("PDXINDEXQUERY after the drop", gone != NULL, "still finds the index");
  printf("after PDXINDEXDROP: %s\n", gone ? gone : "(null)");
  status |= failed("PDXSTOP", PDXSTOP());
  return status;
}
