/* demo.c: the typical request on a real table. Starts a traced
 * multi-user session, creates the keyed table CUSTOMER with a memo field,
 * adds three customers, reads one by key, reads the next one with a
 * record lock and writes it back changed, deletes a record, stops, and
 * prints what it read and the trace file it wrote.
 *
 * The record image is a packed struct laid out by the type strings: A6
 * is 7 bytes and A20 21 bytes (text and NUL), M40 the 40 characters of
 * inline text, a NUL and the pointer to the whole memo text. */
#include <stdio.h>
#include <string.h>

#include "zamshare.h"
#include "zamtable.h"

#pragma pack(push, 1)
typedef struct Customer {
  char code[7];    /* A6, the primary key */
  char name[21];   /* A20 */
  char notes[41];  /* M40: inline text and NUL */
  char *notesText; /* M40: the whole text, a ZAMALLOC block, or NULL */
} Customer;
#pragma pack(pop)

static char *fieldNames[] = {"CODE", "NAME", "NOTES"};
static char *fieldTypes[] = {"A6", "A20", "M40"};
static int16_t primaryKey[] = {1};

/* Prints a failure text and tells whether there was one. */
static int failed(const char *what, const char *failure) {
  if (failure) fprintf(stderr, "%s: %s\n", what, failure);
  return failure != NULL;
}

/* A memo text in a block the library may release. */
static char *memoText(const char *text) {
  char *block = ZAMALLOC((int16_t)(strlen(text) + 1));
  if (block) strcpy(block, text);
  return block;
}

static int addCustomer(DbTable *table, const char *code, const char *name, const char *notes) {
  Customer customer;
  memset(&customer, 0, sizeof customer);
  snprintf(customer.code, sizeof customer.code, "%s", code);
  snprintf(customer.name, sizeof customer.name, "%s", name);
  customer.notesText = memoText(notes); /* the write stores it and releases it */
  return failed("PDXWRITE", PDXWRITE(table, PDX_NEW_RECORD, &customer));
}

static void show(const char *how, const Customer *customer) {
  /* An inline read fills the 40 characters and the NUL after them. */
  printf("%-22s %-6s %-12s '%.40s'\n", how, customer->code, customer->name, customer->notes);
}

static int workOnCustomers(DbTable *table) {
  DbDefinition definition;
  memset(&definition, 0, sizeof definition);
  definition.fieldNames = fieldNames;
  definition.fieldTypes = fieldTypes;
  definition.fieldCount = 3;
  definition.primaryKey.keyFields = primaryKey;
  definition.primaryKey.keyFieldCount = 1;
  snprintf(table->name, sizeof table->name, "CUSTOMER");
  table->openMode = 1; /* create, then open */
  if (failed("PDXOPEN", PDXOPEN(table, &definition, 0))) return 1;

  if (addCustomer(table, "C001", "Ada", "Pays on time.") ||
      addCustomer(table, "C002", "Bob", "Calls before noon; prefers letters to e-mail.") ||
      addCustomer(table, "C003", "Cyd", "New this year."))
    return 1;

  Customer key, customer;
  memset(&key, 0, sizeof key);
  snprintf(key.code, sizeof key.code, "C002");
  if (failed("PDXIDXREAD", PDXIDXREAD(table, 1, &key, &customer, PDX_FIRST, 0, 0))) return 1;
  show("read by key C002:", &customer);

  /* The typical request: the next record with a lock, changed, written
   * back to the locked record (which releases the lock). */
  if (failed("PDXREAD", PDXREAD(table, PDX_NEXT, &customer, PDX_READ_LOCK, 0))) return 1;
  show("read next with lock:", &customer);
  snprintf(customer.name, sizeof customer.name, "Cyd Charisse");
  customer.notesText = memoText("Changed under the record lock.");
  /* Under the lock the position is not used: the locked record is written. */
  if (failed("PDXWRITE", PDXWRITE(table, table->recordNumber, &customer))) return 1;

  if (failed("PDXDELETE", PDXDELETE(table, 1))) return 1;
  /* A full memo read leaves the inline text as it was, so start clean. */
  memset(&customer, 0, sizeof customer);
  if (failed("PDXREAD", PDXREAD(table, PDX_FIRST, &customer, PDX_READ_MEMOS, 0))) return 1;
  show("first after delete:", &customer);
  printf("%-22s '%s'\n", "its whole notes:", customer.notesText);
  if (failed("PDXFREE", PDXFREE(table))) return 1;
  if (failed("PDXREAD", PDXREAD(table, PDX_LAST, &customer, 0, 0))) return 1;
  show("last:", &customer);
  return failed("PDXCLOSE", PDXCLOSE(table));
}

int main(void) {
  const char *failure = PDXSTART("DEMO", 1, 0, "DEMO", 0, 1, 0, 0, 0);
  if (failure) {
    fprintf(stderr, "PDXSTART: %s\n", failure);
    return 1;
  }
  PDXTRACE("Hello from the demo");
  DbTable table;
  memset(&table, 0, sizeof table);
  const int tableFailed = workOnCustomers(&table);
  failure = PDXSTOP();
  if (failure) {
    fprintf(stderr, "PDXSTOP: %s\n", failure);
    return 1;
  }
  if (tableFailed) return 1;
  FILE *trace = fopen("servolan.trc", "rb");
  if (!trace) return 1;
  printf("\n");
  int c;
  while ((c = fgetc(trace)) != EOF) putchar(c);
  fclose(trace);
  return 0;
}
