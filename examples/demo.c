/* demo.c: starts a traced session, adds a trace line, stops, and prints
 * the trace file. */
#include <stdio.h>

#include "zamtable.h"

int main(void) {
  const char *failure = PDXSTART("DEMO", 1, 0, "DEMO", 0, 1, 0, 0, 0);
  if (failure) {
    fprintf(stderr, "PDXSTART: %s\n", failure);
    return 1;
  }
  PDXTRACE("Hello from the demo");
  failure = PDXSTOP();
  if (failure) {
    fprintf(stderr, "PDXSTOP: %s\n", failure);
    return 1;
  }
  FILE *trace = fopen("servolan.trc", "rb");
  if (!trace) return 1;
  int c;
  while ((c = fgetc(trace)) != EOF) putchar(c);
  fclose(trace);
  return 0;
}
