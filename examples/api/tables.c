/* tables.c: table handles. Creates the keyed table "api_tables" (open
 * mode 1) from a definition with a primary key and one secondary index,
 * adds a record, counts the records, takes and releases a table lock, asks
 * whether other users changed the table, closes it, opens it again (open
 * mode 2) and shows that creating it again is refused. */
#include <stdio.h>
#include <string.h>

#include "api_example.h"
#include "zamtable.h"

/* The record image of the table: City A20, Zip S, packed. */
#pragma pack(push, 1)
typedef struct Place {
  char city[21];
  int16_t zip;
} Place;
#pragma pack(pop)

static char cityName[] = "City", zipName[] = "Zip";
static char cityType[] = "A20", zipType[] = "S";
static char *fieldNames[] = {cityName, zipName};
static char *fieldTypes[] = {cityType, zipType};
static int16_t primaryKey[] = {1}; /* City */
static int16_t byZip[] = {2};      /* a secondary index on Zip */

/* Opens `table` (name and open mode already set) by the definition. */
static const char *openPlaces(DbTable *table, int8_t openMode) {
  static DbDefinition definition; /* zeroed: every secondary slot empty */
  definition.fieldNames = fieldNames;
  definition.fieldTypes = fieldTypes;
  definition.fieldCount = 2;
  definition.primaryKey.keyFields = primaryKey;
  definition.primaryKey.keyFieldCount = 1;
  definition.secondaryIndexes[0].keyFields = byZip;
  definition.secondaryIndexes[0].keyFieldCount = 1;
  memset(table, 0, sizeof *table);
  strcpy(table->name, "api_tables");
  table->openMode = openMode;
  return PDXOPEN(table, &definition, 0); /* 0: in primary key order */
}

static int workOnTable(DbTable *table) {
  Place place = {"Lyon", 69};
  int status = failed("PDXWRITE", PDXWRITE(table, PDX_NEW_RECORD, &place));
  int32_t count = 0;
  status |= failed("PDXNORECS", PDXNORECS(table, &count));
  status |= wrong("PDXNORECS", count == 1, "does not count one record");
  /* Lock code 2: others may read, nobody else writes or locks. */
  status |= failed("PDXLOCK", PDXLOCK(table, 2));
  int16_t changed = 1;
  status |= failed("PDXREFRESH", PDXREFRESH(table, &changed)); /* locked: nothing asked */
  status |= wrong("PDXREFRESH", changed == 0, "reports a change under the table's own lock");
  status |= failed("PDXUNLOCK", PDXUNLOCK(table));
  status |= failed("PDXCHANGED", PDXCHANGED(table, &changed));
  printf("records: %d, changed by others: %d\n", count, changed);
  return status;
}

int main(void) {
  if (failed("PDXSTART", PDXSTART("TABLES", 0, 0, NULL, 0, 1, 0, 0, 0))) return 1;
  PDXTABDELETE("api_tables"); /* a table left by an earlier run */
  DbTable table;
  int status = failed("PDXOPEN (create)", openPlaces(&table, 1));
  if (!status) {
    status |= workOnTable(&table);
    status |= failed("PDXCLOSE", PDXCLOSE(&table));
    status |= wrong("PDXCLOSE", table.databasePointer == NULL, "left the table open");
  }
  status |= failed("PDXOPEN (open)", openPlaces(&table, 2));
  if (!status) status |= failed("PDXCLOSE", PDXCLOSE(&table));
  const char *again = openPlaces(&table, 1);
  status |= wrong("PDXOPEN (create again)", again && strcmp(again, "Table already Exists") == 0,
                  "was not refused with 'Table already Exists'");
  status |= failed("PDXSTOP", PDXSTOP());
  return status;
}
