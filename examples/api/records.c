/* records.c: records, memo texts and locks. Creates "api_records" (Name
 * A20 keyed, Born D, Age S, Height N, Notes M40), writes two records, one
 * with a memo text longer than its inline part, reads them by position,
 * by key and by field value, reads a memo text whole and frees it, updates
 * a record under its record lock, shows another process (a second user)
 * refused that lock with the holder's name, and deletes a record. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "api_example.h"
#include "zamshare.h"
#include "zamtable.h"

#pragma pack(push, 1)
typedef struct Person {
  char name[21];   /* A20: up to 20 characters and a NUL */
  int16_t born[3]; /* D: day, month, year */
  int16_t age;     /* S */
  double height;   /* N */
  char notes[41];  /* M40: the first 40 characters of the memo and a NUL */
  char *notesText; /* the whole memo text: a ZAMALLOC block, or NULL */
} Person;
#pragma pack(pop)

static char nameField[] = "Name", bornField[] = "Born", ageField[] = "Age",
            heightField[] = "Height", notesField[] = "Notes";
static char nameType[] = "A20", bornType[] = "D", ageType[] = "S", heightType[] = "N",
            notesType[] = "M40";
static char *fieldNames[] = {nameField, bornField, ageField, heightField, notesField};
static char *fieldTypes[] = {nameType, bornType, ageType, heightType, notesType};
static int16_t keyFields[] = {1};
/* The image the full reads (PDX_READ_MEMOS) fill: the table remembers it
 * and releases its memo texts in PDXFREE, PDXRECUNLOCK and PDXDELETE, so
 * it stays valid while the table is open. */
static Person fullRead;
static const char kNotes[] =
    "Wrote the first program for the Analytical Engine, a machine that was never built.";

static const char *openPeople(DbTable *table, int8_t openMode) {
  static DbDefinition definition;
  definition.fieldNames = fieldNames;
  definition.fieldTypes = fieldTypes;
  definition.fieldCount = 5;
  definition.primaryKey.keyFields = keyFields;
  definition.primaryKey.keyFieldCount = 1;
  memset(table, 0, sizeof *table);
  strcpy(table->name, "api_records");
  table->openMode = openMode;
  return PDXOPEN(table, &definition, 0);
}

static Person person(const char *name, int16_t day, int16_t month, int16_t year, int16_t age,
                     double height) {
  Person p;
  memset(&p, 0, sizeof p);
  strcpy(p.name, name);
  p.born[0] = day;
  p.born[1] = month;
  p.born[2] = year;
  p.age = age;
  p.height = height;
  return p;
}

/* Ada with her memo text (the write releases the text once stored), Bob
 * without one. */
static int writePeople(DbTable *table) {
  Person ada = person("Ada", 10, 12, 1815, 36, 1.65), bob = person("Bob", 1, 4, 1990, 34, 1.80);
  ada.notesText = ZAMALLOC((int16_t)sizeof kNotes);
  if (!ada.notesText) return 1;
  strcpy(ada.notesText, kNotes);
  int status = failed("PDXWRITE Ada", PDXWRITE(table, PDX_NEW_RECORD, &ada));
  status |= wrong("PDXWRITE Ada", ada.notesText == NULL, "kept the stored memo text");
  return status | failed("PDXWRITE Bob", PDXWRITE(table, PDX_NEW_RECORD, &bob));
}

/* Reads by position (with the memo text whole), by key and by field. */
static int readPeople(DbTable *table) {
  Person *p = &fullRead, key;
  int status = failed("PDXREAD first", PDXREAD(table, PDX_FIRST, p, PDX_READ_MEMOS, 0));
  status |= wrong("memo text", p->notesText && strcmp(p->notesText, kNotes) == 0, "differs");
  status |= wrong("date", p->born[0] == 10 && p->born[1] == 12 && p->born[2] == 1815, "differs");
  printf("record %d: %s, born %d.%d.%d, %d, %.2f m, notes '%s'\n", table->recordNumber, p->name,
         p->born[0], p->born[1], p->born[2], p->age, p->height, p->notesText);
  status |= failed("PDXFREE", PDXFREE(table)); /* releases p->notesText, sets it NULL */
  Person q;                                    /* read without memo texts: only the inline text */
  status |= failed("PDXREAD next", PDXREAD(table, PDX_NEXT, &q, 0, 0));
  status |= wrong("PDXREAD next", strcmp(q.name, "Bob") == 0, "did not read Bob");

  key = person("Bob", 0, 0, 0, 0, 0);
  status |= failed("PDXIDXREAD", PDXIDXREAD(table, 1, &key, &q, PDX_FIRST, 0, 0));
  status |= wrong("PDXIDXREAD", table->recordNumber == 2, "Bob is not record 2");
  key = person("", 0, 0, 0, 36, 0);
  status |= failed("PDXFLDREAD", PDXFLDREAD(table, 3, &key, &q, PDX_FIRST, 0, 0));
  status |= wrong("PDXFLDREAD", strcmp(q.name, "Ada") == 0, "Age 36 is not Ada");
  return status;
}

/* A second user (a child process with a session of its own) asks for the
 * record lock that `ready` says the parent holds, and exits with 0 when
 * it is refused with the holder's name. */
static int secondUser(int ready) {
  char byte;
  if (read(ready, &byte, 1) != 1) return 1;
  if (failed("second user PDXSTART", PDXSTART("BOB", 0, 0, NULL, 0, 1, 0, 0, 0))) return 1;
  DbTable table;
  Person p;
  int status = failed("second user PDXOPEN", openPeople(&table, 2));
  const char *refused = status ? NULL : PDXREAD(&table, PDX_FIRST, &p, PDX_READ_LOCK, 0);
  printf("second user: %s; holder: %s\n", refused ? refused : "(granted)", PDXNETERROR());
  status |= wrong("second user", refused && PDXNOERROR() == 9 && !strcmp(PDXNETERROR(), "ALICE"),
                  "was not refused the lock ALICE holds");
  if (!status) status |= failed("second user PDXCLOSE", PDXCLOSE(&table));
  return status | failed("second user PDXSTOP", PDXSTOP());
}

/* Locks Ada's record by reading it, lets the second user try, then
 * changes her age and writes the record back (which ends the lock). */
static int updateUnderLock(DbTable *table, int ready, pid_t child) {
  Person *p = &fullRead;
  int status =
      failed("locked PDXREAD", PDXREAD(table, PDX_FIRST, p, PDX_READ_LOCK | PDX_READ_MEMOS, 0));
  status |= wrong("locked PDXREAD", table->recordNumber == PDX_LOCKED_RECORD, "is not -6");
  int childStatus = 1;
  if (write(ready, "L", 1) != 1 || waitpid(child, &childStatus, 0) != child) return 1;
  status |= wrong("second user", WIFEXITED(childStatus) && WEXITSTATUS(childStatus) == 0, "failed");
  p->age = 37;
  status |= failed("PDXWRITE (locked)", PDXWRITE(table, 0, p)); /* memo text sent back whole */
  const char *unlocked = PDXRECUNLOCK(table);
  status |=
      wrong("PDXRECUNLOCK", unlocked && !strcmp(unlocked, "Record not locked"), "found a lock");
  status |= failed("PDXREAD", PDXREAD(table, PDX_FIRST, p, PDX_READ_MEMOS, 0));
  status |= wrong("update", p->age == 37 && p->notesText && !strcmp(p->notesText, kNotes), "lost");
  return status | failed("PDXFREE", PDXFREE(table));
}

int main(void) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return 1;
  fflush(stdout);
  const pid_t child = fork(); /* before any session: each process has its own */
  if (child < 0) return 1;
  if (child == 0) {
    close(pipeFds[1]);
    exit(secondUser(pipeFds[0]));
  }
  close(pipeFds[0]);
  if (failed("PDXSTART", PDXSTART("ALICE", 1, 0, NULL, 0, 1, 0, 0, 0))) return 1;
  PDXTABDELETE("api_records");
  DbTable table;
  int status = failed("PDXOPEN", openPeople(&table, 1));
  if (!status) {
    status |=
        writePeople(&table) || readPeople(&table) || updateUnderLock(&table, pipeFds[1], child);
    status |= failed("PDXDELETE", PDXDELETE(&table, 2)); /* Bob, record 2 */
    int32_t count = 0;
    status |= failed("PDXNORECS", PDXNORECS(&table, &count));
    status |= wrong("PDXDELETE", count == 1, "left two records");
    status |= failed("PDXCLOSE", PDXCLOSE(&table));
  }
  close(pipeFds[1]);
  waitpid(child, NULL, 0);
  return status | failed("PDXSTOP", PDXSTOP());
}
