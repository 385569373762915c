/* session.c: a session with a trace file. Starts a multi-user session
 * with tracing on, adds a line of its own to the trace file, shows that a
 * second PDXSTART is refused (and what PDXNOERROR and PDXNETERROR then
 * say), stops, and prints the trace file "servolan.trc" it wrote. */
#include <stdio.h>
#include <string.h>

#include "api_example.h"
#include "zamtable.h"

/* Copies servolan.trc to standard output. */
static void printTraceFile(void) {
  FILE *file = fopen("servolan.trc", "rb");
  if (!file) return;
  char line[256];
  while (fgets(line, sizeof line, file)) fputs(line, stdout);
  fclose(file);
}

int main(void) {
  remove("servolan.trc");
  /* Client name, guardLocks, saveAfterWrite, traceName, interruptFlag,
   * tableLocking, refreshMode, allFields, singleUser. */
  if (failed("PDXSTART", PDXSTART("ALICE", 1, 0, "APP", 0, 1, 0, 0, 0))) return 1;
  PDXTRACE("session started");

  /* One session per process: a second start is refused with the bare text
   * of engine result 82, which PDXNOERROR then gives. */
  const char *again = PDXSTART("ALICE", 1, 0, "APP", 0, 1, 0, 0, 0);
  int status = wrong("second PDXSTART", again && strcmp(again, "Engine already initialized") == 0,
                     "was not refused with 'Engine already initialized'");
  status |= wrong("PDXNOERROR", PDXNOERROR() == 82, "is not 82");
  status |= wrong("PDXNETERROR", strcmp(PDXNETERROR(), "") == 0, "names a lock holder");
  printf("second PDXSTART: %s (code %d)\n", again ? again : "(null)", PDXNOERROR());

  status |= failed("PDXSTOP", PDXSTOP());
  printTraceFile();
  return status;
}
