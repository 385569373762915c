/*
 * zamtable.h: the exported interface of ZAMTABLE, the table library.
 * docs/api.md (installed in share/doc/zamtable) is the reference: every
 * export, the record image of each field type, the codes and the trace
 * file, with examples.
 *
 * Rules that hold for every export:
 * - An export that can fail returns const char *: NULL on success,
 *   otherwise a NUL-terminated message owned by the library. The text
 *   stays valid until the next call that rewrites the same buffer; the
 *   caller never frees it and copies it when it needs it longer.
 * - PDXNOERROR gives the last engine result code the library recorded,
 *   PDXNETERROR the name of the user whose lock caused the last lock
 *   failure (an empty text before any).
 * - The caller owns every DbTable, DbDefinition (with its name, type and
 *   key arrays) and record image it passes. The name and type arrays of
 *   the definition stay valid and unchanged from PDXOPEN to PDXCLOSE; a
 *   record read with memo texts in full stays valid while its table is
 *   open (the library releases its memo texts through PDXFREE).
 * - Memo texts in a record image are blocks from ZAMALLOC (zamshare.h);
 *   the pointer in the image owns its block.
 * - A table name is a NUL-terminated path without extension, at most 127
 *   characters; for an open table give its `name` field.
 * - A DbTable whose databasePointer is NULL is closed; the operations on
 *   an open table return "NULL Table Handle" for it.
 * - The exports may be called from several threads; they are served one
 *   at a time.
 *
 * The records below are packed with byte alignment and their pointer
 * fields take the platform's pointer size: with 4-byte pointers DbTable
 * is 137 bytes, DbDefinition 82 and IndexSpec 6; on a 64-bit platform
 * 141, 138 and 10.
 */
#ifndef ZAMTABLE_H
#define ZAMTABLE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define ZT_API __attribute__((visibility("default")))
#else
#define ZT_API
#endif

#pragma pack(push, 1)

/* One index of a DbDefinition. keyFields NULL marks an empty slot. */
typedef struct IndexSpec {
  int16_t *keyFields;    /* field numbers (from 1) in key order */
  int16_t keyFieldCount; /* number of entries in keyFields */
} IndexSpec;

/* The table definition given to PDXOPEN. */
typedef struct DbDefinition {
  char **fieldNames;              /* fieldCount NUL-terminated field names */
  char **fieldTypes;              /* fieldCount type strings: A<n>, S, N, D, M<n> */
  int16_t fieldCount;             /* number of fields */
  IndexSpec primaryKey;           /* keyFields NULL: no primary key */
  IndexSpec secondaryIndexes[11]; /* empty slots may lie anywhere */
} DbDefinition;

struct DatabasePointer; /* the library's state of an open table */

/* The caller's table descriptor. */
typedef struct DbTable {
  char name[128];                          /* path without extension, at most 127 characters */
  int8_t openMode;                         /* 1 create then open; 2, 3, 4 open the existing table */
  struct DatabasePointer *databasePointer; /* NULL while closed */
  int32_t recordNumber;                    /* number of the record last read; -6 when locked */
} DbTable;

#pragma pack(pop)

/* Position codes (PDXREAD, PDXWRITE, PDXDELETE) and search modes. */
#define PDX_NEXT 0L
#define PDX_FIRST (-1L)
#define PDX_PREVIOUS (-2L)
#define PDX_NEW_RECORD (-3L)
#define PDX_LAST (-4L)
#define PDX_CLOSEST (-5L)
#define PDX_LOCKED_RECORD (-6L)

/* Read flags. */
#define PDX_READ_MEMOS 1 /* memo texts in full; remembered for PDXFREE */
#define PDX_READ_LOCK 2  /* lock the record read (multi-user only) */

/* ---- Session and trace ------------------------------------------------ */

/* Starts the engine session under clientName (NULL is taken as "") and
 * fixes the session settings: guardLocks, saveAfterWrite, interruptFlag,
 * tableLocking, refreshMode, allFields, singleUser. traceName non-NULL
 * switches the trace file "servolan.trc" in the current directory on, its
 * lines beginning with traceName (cut to 79 characters). Result: NULL or
 * the bare text of the engine's result code; a session password setting
 * longer than 255 characters is refused before the engine is started. */
ZT_API const char *PDXSTART(const char *clientName, int16_t guardLocks, int16_t saveAfterWrite,
                            const char *traceName, int16_t interruptFlag, int16_t tableLocking,
                            int16_t refreshMode, int16_t allFields, int16_t singleUser);
/* Withdraws the session password, ends the engine session and closes the
 * trace file. Result: NULL or the bare text of the engine's code. */
ZT_API const char *PDXSTOP(void);
/* Appends "<traceName>: <text>" to the trace file when tracing is on.
 * NULL text writes nothing. */
ZT_API void PDXTRACE(const char *text);
/* The last result code the library recorded. */
ZT_API int16_t PDXNOERROR(void);
/* The name of the user whose lock caused the last lock failure. */
ZT_API const char *PDXNETERROR(void);
/* Exit procedure: does nothing and returns 1. */
ZT_API int16_t WEP(int16_t exitType);

/* ---- Tables ------------------------------------------------------------ */

/* Creates (openMode 1) and opens the table `table->name` by `definition`,
 * in the order of index indexNo. On success table->databasePointer is set
 * and table->recordNumber is 0. */
ZT_API const char *PDXOPEN(DbTable *table, DbDefinition *definition, int16_t indexNo);
/* Releases a held table lock, closes the table and sets databasePointer
 * to NULL. */
ZT_API const char *PDXCLOSE(DbTable *table);
/* Takes table lock lockCode (1..4; another value asks again for the lock
 * held). Does nothing in single-user mode or with tableLocking clear. A
 * lock held before is released once the new one is granted: the table
 * holds one table lock of its own. */
ZT_API const char *PDXLOCK(DbTable *table, int16_t lockCode);
/* Releases the table lock held through PDXLOCK. */
ZT_API const char *PDXUNLOCK(DbTable *table);
/* *count = number of records (0 on failure). */
ZT_API const char *PDXNORECS(DbTable *table, int32_t *count);
/* *changed = whether other users changed the table; takes note of their
 * changes. Under a table lock of its own nothing is asked (*changed 0). */
ZT_API const char *PDXREFRESH(DbTable *table, int16_t *changed);
/* *changed = whether other users changed the table; takes no note. */
ZT_API const char *PDXCHANGED(DbTable *table, int16_t *changed);

/* ---- Indexes ----------------------------------------------------------- */

/* Adds an index: kind 1 primary key, 2 secondary (composite when count is
 * above 1), 3 composite secondary. Other kinds: "Invalid argument". */
ZT_API const char *PDXINDEXADD(const char *tableName, const int16_t *keyFields,
                               int16_t keyFieldCount, int16_t kind);
/* Defines a composite index on keyFields and writes its number to
 * *indexNo. mode is passed to the engine (1 case-sensitive). */
ZT_API const char *PDXINDEXMAP(const char *tableName, const int16_t *keyFields,
                               int16_t keyFieldCount, int16_t mode, int16_t *indexNo);
/* Drops the primary key and with it every index of the table. */
ZT_API const char *PDXINDEXDROP(const char *tableName);
/* NULL when the engine knows secondary index *indexNo of the table;
 * *indexNo is only read. */
ZT_API const char *PDXINDEXQUERY(const char *tableName, const int16_t *indexNo);

/* ---- Tables by name ---------------------------------------------------- */

/* NULL when the table exists; "PDX: '<name>': Table was not found" when it
 * does not (a buffer of its own, rewritten only by the next such text). */
ZT_API const char *PDXEXIST(const char *tableName);
/* Copies table `source` (all its files) to `destination`, replacing a
 * table of that name unless a session has it open. Failures name source. */
ZT_API const char *PDXCOPY(const char *source, const char *destination);
/* Accepted and traced; changes nothing; always NULL. */
ZT_API const char *PDXCOMPRESS(const char *tableName);
/* Deletes the table, which no session may have open. */
ZT_API const char *PDXTABDELETE(const char *tableName);
/* Renames the table, which no session may have open, to newName, which
 * must not exist. Failures name oldName. */
ZT_API const char *PDXTABRENAME(const char *oldName, const char *newName);

/* ---- Records ----------------------------------------------------------- */

/* Releases the memo texts of the record last read with PDX_READ_MEMOS. */
ZT_API const char *PDXFREE(DbTable *table);
/* Reads the record at `position` (a position code or a record number)
 * into `record`; lastField leading fields (0: all). */
ZT_API const char *PDXREAD(DbTable *table, int32_t position, void *record, uint16_t readFlags,
                           uint16_t lastField);
/* Reads the record whose leading noFields key fields match those of
 * `key`; mode -1 first, 0 next, -5 match or closest. */
ZT_API const char *PDXIDXREAD(DbTable *table, int16_t noFields, void *key, void *record,
                              int32_t mode, uint16_t readFlags, uint16_t lastField);
/* Reads the record whose field fieldNo matches that of `key`. */
ZT_API const char *PDXFLDREAD(DbTable *table, int16_t fieldNo, void *key, void *record,
                              int32_t mode, uint16_t readFlags, uint16_t lastField);
/* Releases the record lock of the table (and the memo texts of PDXFREE). */
ZT_API const char *PDXRECUNLOCK(DbTable *table);
/* Writes `record`: to the locked record, as a new record (-3), or to
 * record number `position` (added or inserted when that one is gone). The
 * image's memo texts are released once the record is stored; a refused
 * write leaves them the caller's. */
ZT_API const char *PDXWRITE(DbTable *table, int32_t position, void *record);
/* Deletes the locked record, or record number `position`. When the delete
 * fails, a record lock this call placed itself is released again. */
ZT_API const char *PDXDELETE(DbTable *table, int32_t position);

#ifdef __cplusplus
}
#endif

#endif /* ZAMTABLE_H */
