/* api_example.h: what every program in examples/api shares: the report of
 * a failed step. Each program is one group of docs/api.md, runs in the
 * current directory and exits with 0 when every step did what it says. */
#ifndef API_EXAMPLE_H
#define API_EXAMPLE_H

#include <stdio.h>

/* Prints "<step>: <text>" to standard error when `text` (a result of a
 * PDX export) is a failure text; returns 1 for a failure, 0 for NULL. */
static inline int failed(const char *step, const char *text) {
  if (!text) return 0;
  fprintf(stderr, "%s: %s\n", step, text);
  return 1;
}

/* Prints "<step>: <what>" to standard error when `condition` is false;
 * returns 1 then, else 0. */
static inline int wrong(const char *step, int condition, const char *what) {
  if (condition) return 0;
  fprintf(stderr, "%s: %s\n", step, what);
  return 1;
}

#endif /* API_EXAMPLE_H */
