/*
 * zamshare.h: the exported interface of ZAMSHARE, the shared services of
 * the application and ZAMTABLE: one allocator whose blocks any module may
 * free, and the assertion report. docs/api.md (installed in
 * share/doc/zamtable) describes each export.
 *
 * Rules:
 * - ZAMALLOC's blocks keep their address until ZAMFREE, are not cleared,
 *   and may be freed by any module of the process.
 * - Every failure is shown to the user as a message before the call
 *   returns. A message goes to the installed message hook; by default it
 *   is written to standard error as one line and counts as answered with
 *   OK (1).
 * - Every export may be called from any thread.
 */
#ifndef ZAMSHARE_H
#define ZAMSHARE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define ZS_API __attribute__((visibility("default")))
#else
#define ZS_API
#endif

/* Shows `text` (never NULL) to the user and returns the answer: the
 * result of the message box. */
typedef int16_t (*ZamMessageHook)(const char *text);

/* Allocates a block of `size` bytes. A negative size (a 16-bit count from
 * 32768 to 65535) fails. On failure shows "Memory Allocation Error (Size
 * <size>)" and returns NULL. The caller owns the block until ZAMFREE. */
ZS_API void *ZAMALLOC(int16_t size);

/* Frees a block from ZAMALLOC and returns 0. NULL is a no-op that returns
 * 0. A pointer that is not a live block (never allocated, or freed
 * already) is left alone: shows "Free Memory Error" and returns 1. */
ZS_API int16_t ZAMFREE(void *block);

/* Shows "Assertion failure Line <line> in <file>. <text>" (cut to 127
 * characters; NULL texts shown as empty) and returns the message's
 * answer. Ends nothing: the caller goes on. The name is in parentheses
 * so that a function-like macro ASSERT of the application's own (defined
 * before or after this header) cannot change the declaration; such an
 * application calls the export as (ASSERT)(file, line, text). */
ZS_API int16_t(ASSERT)(const char *file, int16_t line, const char *text);

/* Exit procedure: does nothing and returns 1. */
ZS_API int16_t WEP(int16_t exitType);

/* Installs `hook` as the way messages reach the user and returns the hook
 * it replaces (the default one included). NULL restores the default. */
ZS_API ZamMessageHook ZAMSETMESSAGEHOOK(ZamMessageHook hook);

#ifdef __cplusplus
}
#endif

#endif /* ZAMSHARE_H */
