/* zamshare.c: ZAMSHARE's services. Allocates and frees a shared block,
 * installs a message hook of its own that collects the messages instead
 * of printing them, reports an assertion through it (the export is called
 * as (ASSERT) because this program has an ASSERT macro of its own) and
 * shows the refusal of a pointer that is no block of its own. */
#include <stdio.h>
#include <string.h>

#include "api_example.h"

/* The application's own assertion macro; zamshare.h declares the export
 * in a form this macro cannot change. */
#define ASSERT(condition) wrong("ASSERT", (condition), #condition)

#include "zamshare.h"

static char lastMessage[256];

/* Keeps the message instead of showing it; answers OK (1). */
static int16_t keepMessage(const char *text) {
  snprintf(lastMessage, sizeof lastMessage, "%s", text);
  return 1;
}

int main(void) {
  int status = 0;
  char *block = ZAMALLOC(100); /* not cleared */
  status |= ASSERT(block != NULL);
  if (block) strcpy(block, "any module of the process may free this block");
  status |= ASSERT(ZAMFREE(block) == 0);

  ZamMessageHook previous = ZAMSETMESSAGEHOOK(keepMessage);
  int16_t answer = (ASSERT)("zamshare.c", 42, "the table was not open");
  printf("message: %s (answer %d)\n", lastMessage, answer);
  status |= ASSERT(
      strcmp(lastMessage, "Assertion failure Line 42 in zamshare.c. the table was not open") == 0);
  char local = 0;
  status |= ASSERT(ZAMFREE(&local) == 1); /* no block of ZAMALLOC: refused, left alone */
  printf("message: %s\n", lastMessage);
  status |= ASSERT(ZAMALLOC(-1) == NULL); /* a 16-bit size past 32767 */
  printf("message: %s\n", lastMessage);
  ZAMSETMESSAGEHOOK(previous);
  status |= ASSERT(WEP(0) == 1);
  return status;
}
