/*
 * tabengine.h: the C interface of the table engine.
 *
 * The engine stores tables, records, indexes, memo values and locks in
 * SQLite files and lets several processes share them. Every function here
 * is one engine operation; its comment names the operation's ordinal.
 *
 * Rules that hold for every function:
 * - The result is an int16_t code: TE_OK (0) on success, otherwise one of
 *   the TE_ERR_* result codes below, whose texts te_result_text gives (for
 *   example 76 "Invalid table handle", 31 "Argument is out of range").
 * - Every function but te_session_start gives 78 "Engine not initialized"
 *   while no session is started.
 * - A function that fails writes none of its outputs, except the searches
 *   (te_search_key, te_search_field) in closest mode, which make the
 *   closest record current and give 89.
 * - Handles (table, record buffer, record lock, blob) are non-zero
 *   uint16_t values that the engine writes through a pointer argument. A
 *   handle that is 0, closed or of another kind gives 76 (table), 104
 *   (record buffer), 110 (record lock) or 59 (blob).
 * - Any pointer argument may be null; a null where a value is needed gives
 *   33 "Invalid argument" (a null output where the engine must write gives
 *   33 as well). Texts are NUL-terminated; a text longer than the engine
 *   accepts gives a result code, never a read past its limit.
 * - The caller owns every buffer it passes; the engine never keeps a
 *   pointer to it after the call returns, and never writes past the size
 *   the caller gave.
 * - The functions are not thread-safe: one session per process, called by
 *   one thread at a time (ZAMTABLE serialises its callers).
 *
 * docs/engine.md describes each operation, its result codes and the files
 * that make up a table.
 */
#ifndef TABENGINE_H
#define TABENGINE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define TE_API __attribute__((visibility("default")))
#else
#define TE_API
#endif

/* ---- Result codes ----------------------------------------------------- */

/* Every function gives one of these; te_result_text gives each one's text.
 * The numbers are those of ZAMTABLE's error table. */
enum {
  TE_OK = 0,
  TE_ERR_DIRECTORY_NOT_FOUND = 2,
  TE_ERR_FILE_NOT_FOUND = 5, /* NAME.db is no longer the file this session opened */
  TE_ERR_TABLE_CORRUPTED = 6,
  TE_ERR_PRIMARY_INDEX_CORRUPTED = 7,   /* the stamp NAME.px cannot be read */
  TE_ERR_PRIMARY_INDEX_OUT_OF_DATE = 8, /* the stamp is missing or does not match */
  TE_ERR_RECORD_LOCKED = 9,
  TE_ERR_SHARING_VIOLATION = 10,
  TE_ERR_NO_ACCESS_TO_DIRECTORY = 12,
  TE_ERR_TABLE_WRITE_PROTECTED = 22,
  TE_ERR_TYPE_MISMATCH = 30,
  TE_ERR_OUT_OF_RANGE = 31,
  TE_ERR_INVALID_ARGUMENT = 33,
  TE_ERR_OUT_OF_MEMORY = 40,
  TE_ERR_DISK_FULL = 41,
  TE_ERR_RECORD_DELETED = 50,
  TE_ERR_WRONG_BLOB_MODE = 51,
  TE_ERR_BLOB_ALREADY_OPEN = 52,
  TE_ERR_INVALID_BLOB_OFFSET = 53,
  TE_ERR_INVALID_BLOB_SIZE = 54,
  TE_ERR_CANNOT_INDEX_BLOB = 57,
  TE_ERR_INVALID_BLOB_HANDLE = 59,
  TE_ERR_CANNOT_SEARCH_BLOB = 60,
  TE_ERR_NO_MORE_TABLE_HANDLES = 72,
  TE_ERR_INVALID_DATE = 73,
  TE_ERR_INVALID_FIELD_NAME = 74,
  TE_ERR_INVALID_FIELD_HANDLE = 75,
  TE_ERR_INVALID_TABLE_HANDLE = 76,
  TE_ERR_NOT_INITIALIZED = 78,
  TE_ERR_STRUCTURES_DIFFER = 81,
  TE_ERR_ALREADY_INITIALIZED = 82,
  TE_ERR_TABLE_IS_OPEN = 83,
  TE_ERR_RECORD_NOT_FOUND = 89,
  TE_ERR_TABLE_NOT_INDEXED = 95,
  TE_ERR_KEY_VIOLATION = 97,
  TE_ERR_NETWORK_LOGIN = 98, /* the server connection was lost, or is not back yet */
  TE_ERR_INVALID_TABLE_NAME = 99,
  TE_ERR_END_OF_TABLE = 101,
  TE_ERR_START_OF_TABLE = 102,
  TE_ERR_NO_MORE_RECORD_HANDLES = 103,
  TE_ERR_INVALID_RECORD_HANDLE = 104,
  TE_ERR_EMPTY_TABLE = 105,
  TE_ERR_INVALID_LOCK_CODE = 106,
  TE_ERR_INVALID_FILE_NAME = 108,
  TE_ERR_INVALID_UNLOCK = 109,
  TE_ERR_INVALID_LOCK_HANDLE = 110,
  TE_ERR_TOO_MANY_LOCKS = 111,
  TE_ERR_INVALID_NET_TYPE = 113,
  TE_ERR_TOO_MANY_PASSWORDS = 115,
  TE_ERR_INVALID_PASSWORD = 116,
  TE_ERR_BUFFER_TOO_SMALL = 117,
  TE_ERR_TABLE_BUSY = 118,
  TE_ERR_TABLE_LOCKED = 119,
  TE_ERR_TABLE_NOT_FOUND = 120,
  TE_ERR_INDEX_NOT_FOUND = 121,
  TE_ERR_RECORD_TOO_BIG = 125,
  TE_ERR_SYSTEM_ERROR = 126
};

/* The short text of result `code` ("Table is locked" for 119), the text
 * ZAMTABLE's error table gives it; "Undefined errorcode" for a number that
 * is no result code. The text is a constant in static storage: never null,
 * never to be freed or changed, valid for the life of the process. Needs
 * no session and is safe from any thread. */
TE_API const char *te_result_text(int16_t code);

/* ---- Modes and kinds ------------------------------------------------- */

/* Table lock types for te_table_lock / te_table_unlock. */
enum {
  TE_LOCK_FULL = 1,        /* no other handle reads, writes or locks */
  TE_LOCK_WRITE = 2,       /* others read; nobody else writes or locks */
  TE_LOCK_GUARD = 3,       /* while another handle holds it, nobody writes */
  TE_LOCK_PREVENT_FULL = 4 /* no other handle may take type 1 */
};

/* Search modes for te_search_key / te_search_field. */
enum { TE_SEARCH_FIRST = 0, TE_SEARCH_NEXT = 1, TE_SEARCH_CLOSEST = 2 };

/* Share modes for te_session_start. */
enum { TE_SHARE_SINGLE = 1, TE_SHARE_SHARED = 2 };

/* Open modes for te_table_open: indexNo TE_OPEN_PRIMARY_ORDER opens in
 * primary order (a secondary index number opens in that index's order);
 * saveEveryChange is TE_SAVE_ON_REQUEST or TE_SAVE_EVERY_CHANGE (accepted,
 * no effect: every write is committed). */
enum { TE_OPEN_PRIMARY_ORDER = 0 };
enum { TE_SAVE_ON_REQUEST = 0, TE_SAVE_EVERY_CHANGE = 1 };

/* Index kinds for te_index_add. */
enum { TE_INDEX_PRIMARY = 0, TE_INDEX_SECONDARY = 2 };

/* Case modes of te_index_map and te_index_describe. */
enum { TE_CASE_INSENSITIVE = 0, TE_CASE_SENSITIVE = 1 };

/* te_blob_open_write's copyOld and te_blob_close's accept. */
enum { TE_BLOB_START_EMPTY = 0, TE_BLOB_COPY_OLD = 1 };
enum { TE_BLOB_DISCARD = 0, TE_BLOB_ACCEPT = 1 };

/* Field kinds, as the examination interface reports them; a field's type
 * text is its kind's letter ("A", "S", "N", "D", "M") and, for alpha and
 * memo, its width. */
enum {
  TE_FIELD_ALPHA = 1,  /* A1..A255: text of up to width bytes */
  TE_FIELD_SHORT = 2,  /* S: 16-bit whole number */
  TE_FIELD_NUMBER = 3, /* N: double */
  TE_FIELD_DATE = 4,   /* D: day number, 1 = 1 January of year 1 */
  TE_FIELD_MEMO = 5    /* M1..M240: text of any length, width bytes inline */
};

/* Blank values of te_put_* and te_get_*; a blank number is NaN, a blank
 * alpha "". */
#define TE_BLANK_SHORT ((int16_t)-32768)
#define TE_BLANK_DATE ((int32_t)0)

/* Limits: fields per table, bytes of a field or index name (without the
 * NUL), alpha width, memo inline width, bytes of a client name or a
 * password (without the NUL). */
#define TE_MAX_FIELDS 255
#define TE_MAX_NAME_LENGTH 25
#define TE_MAX_ALPHA_WIDTH 255
#define TE_MAX_MEMO_WIDTH 240
#define TE_MAX_CLIENT_LENGTH 255
#define TE_MAX_PASSWORD_LENGTH 255

/* ---- Session ---------------------------------------------------------- */

/* 84: starts the session. clientName is the name other sessions see as a
 * lock holder (empty: the login name); shareMode 1 single user (tables are
 * opened exclusively), 2 shared; other values 113. A second start: 82. */
TE_API int16_t te_session_start(const char *clientName, int16_t shareMode);
/* 4: ends the session: closes every table, buffer and blob it has open and
 * releases all its locks. */
TE_API int16_t te_session_end(void);
/* 49: registers a password (at most 50 at once, else 115). */
TE_API int16_t te_password_add(const char *password);
/* 50: withdraws a registered password (not registered: 116). */
TE_API int16_t te_password_remove(const char *password);
/* 76: copies the client name of the session whose lock caused this
 * session's last 9 or 119 into buf (empty when none), cut to bufSize - 1
 * characters and NUL-terminated. bufSize below 1: 33. */
TE_API int16_t te_lock_holder(int16_t bufSize, char *buf);

/* ---- Calls ------------------------------------------------------------ */

/* Not an operation with an ordinal: the engine's own. Marks where one call
 * of the engine's user begins (the library: one export). Until the next
 * te_call_begin, the session's reads see every commit that finished before
 * this call began: each table is checked once per call for commits of
 * anybody since the session last looked, and while there were none, reads
 * are answered from what the session's connection remembers. A session
 * that never calls it has every operation checked by itself. Gives 0, or
 * 78 without a session (nothing changes). */
TE_API int16_t te_call_begin(void);

/* ---- Tables by name --------------------------------------------------- */

/* 53: *exists = 1 when table `name` exists, else 0. */
TE_API int16_t te_table_exists(const char *name, int16_t *exists);
/* 10: creates table `name` with fieldCount fields (1..255) named by
 * fieldNames and typed by fieldTypes ("A1".."A255", "N", "S", "D",
 * "M1".."M240", letter in either case). Existing table: 33; bad type: 33;
 * bad or duplicate field name: 74; missing directory: 2. */
TE_API int16_t te_table_create(const char *name, int16_t fieldCount, const char *const *fieldNames,
                               const char *const *fieldTypes);
/* 12: deletes a table that no session has open (83); missing: 120. */
TE_API int16_t te_table_delete(const char *name);
/* 13: copies a consistent snapshot of `source` to `destination`, which is
 * replaced unless a session has it open (83). Missing source: 120. */
TE_API int16_t te_table_copy(const char *source, const char *destination);
/* 14: renames a table that no session has open (83); missing 120; an
 * existing destination 33. */
TE_API int16_t te_table_rename(const char *oldName, const char *newName);

/* ---- Table handles ---------------------------------------------------- */

/* 8: opens table `name` in the order of index indexNo (0: primary order;
 * a secondary index number: that index's order, 121 when there is none)
 * and writes the handle to *tableHandle. saveEveryChange is accepted and
 * has no effect. Missing table 120; stamp missing or not matching 8;
 * unreadable stamp 7; damaged file 6; exclusive conflict 10. */
TE_API int16_t te_table_open(const char *name, uint16_t *tableHandle, int16_t indexNo,
                             int16_t saveEveryChange);
/* 9: closes the table, its record buffers and blobs, and releases the
 * locks taken through this handle. */
TE_API int16_t te_table_close(uint16_t tableHandle);
/* 56: *count = number of records. */
TE_API int16_t te_record_count(uint16_t tableHandle, int32_t *count);
/* 73: *changed = 1 when another session changed the records since this
 * handle's open or last te_table_refresh, else 0. */
TE_API int16_t te_table_changed(uint16_t tableHandle, int16_t *changed);
/* 74: takes note that the handle has seen the other sessions' changes. */
TE_API int16_t te_table_refresh(uint16_t tableHandle);
/* 67: takes a table lock of type 1..4 (other types 106); refused 119. */
TE_API int16_t te_table_lock(uint16_t tableHandle, int16_t lockType);
/* 68: releases one count of a table lock of that type; not held 109. */
TE_API int16_t te_table_unlock(uint16_t tableHandle, int16_t lockType);

/* ---- Indexes (the table must not be open in any session: 83) ---------- */

/* 42: kind 0 makes fields[0..count-1] (which must be 1..count) the primary
 * key and writes the stamp; duplicates 97. Kind 2 adds the secondary index
 * fields[0] (a field number or a composite number from 79); count must be
 * 1. Other kinds 33; memo fields 57. */
TE_API int16_t te_index_add(const char *name, int16_t count, const int16_t *fields, int16_t kind);
/* 43: index 0 drops the primary key, every secondary index and every
 * composite definition; another number drops that secondary index (121). */
TE_API int16_t te_index_drop(const char *name, int16_t indexNo);
/* 79: defines a composite index on fields[0..count-1] named indexName;
 * mode 1 case-sensitive, 0 not. Writes its number (above the field count)
 * to *indexNo; the same fields and mode give the number they have. */
TE_API int16_t te_index_map(const char *name, int16_t count, const int16_t *fields,
                            const char *indexName, int16_t mode, int16_t *indexNo);
/* 80: describes index file `fileName` ("NAME.X" and the index number in
 * hex): fills fieldName (26 bytes: the field's or composite's name), the
 * index number, its field count, its case mode and whether it is kept up
 * to date. No such index 121; a name not of that form 108. */
TE_API int16_t te_index_describe(const char *fileName, char *fieldName, int16_t *indexNo,
                                 int16_t *fieldCount, int16_t *mode, int16_t *maintained);

/* ---- Record buffers and field values ---------------------------------- */

/* 19: opens a record buffer of all fields, blank. */
TE_API int16_t te_buffer_open(uint16_t tableHandle, uint16_t *recordHandle);
/* 20: closes a record buffer (and its blobs). */
TE_API int16_t te_buffer_close(uint16_t recordHandle);
/* 21: blanks every field of the buffer. */
TE_API int16_t te_buffer_empty(uint16_t recordHandle);
/* 23: copies the current record into the buffer. No current record 101;
 * empty table 105; current record deleted by another session 50. */
TE_API int16_t te_record_get(uint16_t tableHandle, uint16_t recordHandle);

/* 24, 25, 27, 28: put a value into field `field` (from 1) of the buffer.
 * Wrong type 30, bad field number 75, alpha longer than its width 31.
 * -32768, NaN and date 0 store blank. */
TE_API int16_t te_put_short(uint16_t recordHandle, int16_t field, int16_t value);
TE_API int16_t te_put_number(uint16_t recordHandle, int16_t field, double value);
TE_API int16_t te_put_alpha(uint16_t recordHandle, int16_t field, const char *value);
TE_API int16_t te_put_date(uint16_t recordHandle, int16_t field, int32_t value);

/* 30, 31, 33, 34: get a field's value. Blank: short -32768, number NaN,
 * alpha "", date 0. te_get_alpha writes at most bufSize bytes including
 * the NUL; a value that does not fit gives 117 and writes nothing. */
TE_API int16_t te_get_short(uint16_t recordHandle, int16_t field, int16_t *value);
TE_API int16_t te_get_number(uint16_t recordHandle, int16_t field, double *value);
TE_API int16_t te_get_alpha(uint16_t recordHandle, int16_t field, int16_t bufSize, char *value);
TE_API int16_t te_get_date(uint16_t recordHandle, int16_t field, int32_t *value);

/* 44: splits a day number (1 = 1 January of year 1) into its parts; 0
 * (blank) and days past 31 December 9999 give 73. */
TE_API int16_t te_date_decode(int32_t date, int16_t *month, int16_t *day, int16_t *year);
/* 45: makes the day number of a real calendar date (years 1..9999), else
 * 73. */
TE_API int16_t te_date_encode(int16_t month, int16_t day, int16_t year, int32_t *date);

/* ---- Moving and searching -------------------------------------------- */

/* 36: goes to record number n (1..count, else 31). The number the handle
 * last reported goes to that same record (50 when another session deleted
 * it). Empty table 105. */
TE_API int16_t te_goto_number(uint16_t tableHandle, int32_t number);
/* 37, 38: first, last record; empty table 105. */
TE_API int16_t te_goto_first(uint16_t tableHandle);
TE_API int16_t te_goto_last(uint16_t tableHandle);
/* 39: next record (at the end 101, current stays); 40: previous (at the
 * start 102). Empty table 105. */
TE_API int16_t te_goto_next(uint16_t tableHandle);
TE_API int16_t te_goto_prev(uint16_t tableHandle);
/* 46: searches by the buffer's fields 1..fieldCount, the primary key's
 * leading fields (31 outside 1..key size; unkeyed table 95). Modes: 0
 * first match, 1 next match after the current record, 2 first match or
 * else the closest record with 89. Not found 89; empty table 105. */
TE_API int16_t te_search_key(uint16_t tableHandle, uint16_t recordHandle, int16_t fieldCount,
                             int16_t mode);
/* 47: searches by the value of one field of the buffer (75 bad number, 60
 * memo); modes as te_search_key. */
TE_API int16_t te_search_field(uint16_t tableHandle, uint16_t recordHandle, int16_t field,
                               int16_t mode);
/* 55: *number = the current record's number in the open order. No current
 * record 101; deleted by another session 50. */
TE_API int16_t te_record_number(uint16_t tableHandle, int32_t *number);

/* ---- Writing ---------------------------------------------------------- */

/* 16: adds the buffer as a new record (keyed: by key; else appended). */
TE_API int16_t te_record_add(uint16_t tableHandle, uint16_t recordHandle);
/* 17: inserts the buffer before the current record (keyed: as 16). */
TE_API int16_t te_record_insert(uint16_t tableHandle, uint16_t recordHandle);
/* 18: replaces the current record by the buffer. */
TE_API int16_t te_record_replace(uint16_t tableHandle, uint16_t recordHandle);
/* 41: deletes the current record; the one that followed becomes current. */
TE_API int16_t te_record_delete(uint16_t tableHandle);
/* 63: makes every completed change durable on disk. */
TE_API int16_t te_save(void);

/* ---- Record locks ----------------------------------------------------- */

/* 69: locks the current record and writes the lock handle (none 101;
 * another handle's lock 9; this handle's own lock gives its handle). */
TE_API int16_t te_record_lock(uint16_t tableHandle, uint16_t *lockHandle);
/* 70: releases a record lock. */
TE_API int16_t te_record_unlock(uint16_t tableHandle, uint16_t lockHandle);
/* 72: makes the locked record current; a lock that has ended 110. */
TE_API int16_t te_goto_locked(uint16_t tableHandle, uint16_t lockHandle);

/* ---- Memo values ------------------------------------------------------ */

/* 88: opens the buffer's memo value of `field` for reading. */
TE_API int16_t te_blob_open_read(uint16_t recordHandle, int16_t field, uint16_t *blobHandle);
/* 89: opens it for writing a value of `size` bytes (>= 0, else 54);
 * copyOld 0 starts empty, else with the old value. */
TE_API int16_t te_blob_open_write(uint16_t recordHandle, int16_t field, uint16_t *blobHandle,
                                  int32_t size, int16_t copyOld);
/* 90: closes a blob; accept 1 puts a written value into the buffer's
 * field, 0 discards it. */
TE_API int16_t te_blob_close(uint16_t blobHandle, int16_t accept);
/* 91: blanks the memo value of the buffer's field. */
TE_API int16_t te_blob_drop(uint16_t recordHandle, int16_t field);
/* 92: *size = the blob's size in bytes. */
TE_API int16_t te_blob_size(uint16_t blobHandle, int32_t *size);
/* 93: reads count bytes at offset into dst (past the size 53). */
TE_API int16_t te_blob_read(uint16_t blobHandle, uint16_t count, int32_t offset, void *dst);
/* 94: writes count bytes from src at offset (past the size 53; blob open
 * for reading 51). */
TE_API int16_t te_blob_write(uint16_t blobHandle, uint16_t count, int32_t offset, const void *src);
/* 95: copies the first min(size, bufSize) bytes of the memo value of
 * `field` to dst and a NUL after them when fewer than bufSize; *count =
 * bytes copied. */
TE_API int16_t te_memo_head(uint16_t recordHandle, int16_t field, int16_t bufSize, char *dst,
                            int16_t *count);

/* ---- Examining tables ----------------------------------------------- */

/* What a table is made of and who uses it, for the tools that look after
 * tables (zamtab). Each te_examine_* function that gives a report
 * allocates it and writes a pointer to it through its last argument; the
 * caller owns the report and everything it points to (names, texts,
 * arrays) and frees it, all at once, with te_examine_free. A report stays
 * valid after the session ends. On failure nothing is allocated and the
 * output pointer is left alone. Each needs a started session (78) and
 * gives 33 for a null name or output pointer, 99 for a bad table name,
 * 120 for a missing table, 6 for a file that is not one of the engine's
 * tables, 40 when memory runs out, and 118 or 126 when SQLite cannot read
 * the file. None changes records or indexes (but te_examine_rebuild_index);
 * te_examine_table and te_examine_check open the table as any session
 * does (which registers this session in it for the while). */

/* One field: its name, its type text ("A20", "S", "N", "D", "M40"), its
 * kind (TE_FIELD_*) and width (alpha and memo; else 0). */
typedef struct TeFieldInfo {
  const char *name;
  const char *type;
  int32_t kind;
  int32_t width;
} TeFieldInfo;

/* Reads the field type text `text` as te_table_create does ("A20", "a0010",
 * "S", "N", "D", "M40"): writes its kind (TE_FIELD_*) and width (alpha
 * and memo; else 0). A text that is no type: 33, nothing written. Needs
 * no session. */
TE_API int16_t te_examine_field_type(const char *text, int32_t *kind, int32_t *width);

/* One index. number 0 is the primary key (fields 1..fieldCount); a field
 * number a single-field secondary index; a number above the table's field
 * count a composite index (composite 1), named by te_index_map. name is
 * "" for the primary key, else the field's or the composite's name.
 * maintained 0: a composite only defined (te_index_map), not yet added. */
typedef struct TeIndexInfo {
  int16_t number;
  int16_t fieldCount;
  const int16_t *fields; /* field numbers from 1, in index order */
  const char *name;
  int32_t composite;
  int32_t caseSensitive;
  int32_t maintained;
} TeIndexInfo;

/* One file of the table that exists: NAME.db, SQLite's NAME.db-wal,
 * NAME.db-shm or NAME.db-journal while they exist, NAME.px (the primary
 * index stamp), NAME.lck (the lock file); size in bytes. */
typedef struct TeFileInfo {
  const char *path;
  uint64_t size;
} TeFileInfo;

/* A table as te_examine_table describes it. indexes: the primary key
 * first when the table has one, then the others by number. recordCount is
 * valid when countResult is 0; else countResult is why the table does
 * not open (te_table_open's result, for example 8 for a missing stamp or
 * 10 while another session has it exclusively). files are listed after
 * the engine has closed the table again. */
typedef struct TeTableInfo {
  int32_t fieldCount;
  const TeFieldInfo *fields;
  int32_t indexCount;
  const TeIndexInfo *indexes;
  int16_t countResult;
  int32_t recordCount;
  int32_t fileCount;
  const TeFileInfo *files;
} TeTableInfo;

/* Describes table `name` into a new report *info. Results as above. */
TE_API int16_t te_examine_table(const char *name, TeTableInfo **info);

/* A holder of a registry entry: the client name its session started with,
 * since when (seconds since 1970, UTC) and whether it is alive: its
 * process still holds its byte of NAME.lck. Entries of a session that is
 * not alive count for nothing and go with the next write. */
typedef struct TeHolderInfo {
  const char *client;
  double since;
  int32_t alive;
} TeHolderInfo;

/* A session that has the table open; exclusive 1 for a single-user
 * session. */
typedef struct TeSessionInfo {
  TeHolderInfo holder;
  int32_t exclusive;
} TeSessionInfo;

/* A table lock of type TE_LOCK_*, taken count times and not released. */
typedef struct TeTableLockInfo {
  TeHolderInfo holder;
  int16_t type;
  int64_t count;
} TeTableLockInfo;

/* A field value of a locked record: its field's number and name. blank 1:
 * the field is blank. kind
 * TE_FIELD_ALPHA: text; TE_FIELD_SHORT: shortValue; TE_FIELD_NUMBER:
 * number; TE_FIELD_DATE: date (a day number as te_get_date gives). */
typedef struct TeFieldValue {
  int16_t field;
  const char *name;
  int32_t kind;
  int32_t blank;
  int16_t shortValue;
  double number;
  int32_t date;
  const char *text;
} TeFieldValue;

/* A record lock. The record is shown by its key fields (its first field
 * in a table without a key; none when that is a memo), valueCount values;
 * found 0 when the record no longer exists (valueCount 0). */
typedef struct TeRecordLockInfo {
  TeHolderInfo holder;
  int32_t found;
  int32_t valueCount;
  const TeFieldValue *values;
} TeRecordLockInfo;

/* The lock registry of a table, each list in the order of `since`. */
typedef struct TeLockReport {
  int32_t sessionCount;
  const TeSessionInfo *sessions;
  int32_t tableLockCount;
  const TeTableLockInfo *tableLocks;
  int32_t recordLockCount;
  const TeRecordLockInfo *recordLocks;
} TeLockReport;

/* Reads the registry of table `name` into a new report *report, entries
 * of sessions that are not alive included (alive 0). Results as above. */
TE_API int16_t te_examine_locks(const char *name, TeLockReport **report);

/* What te_examine_check found in one maintained index (number 0: the
 * primary order, key order or physical). */
typedef struct TeIndexCheck {
  int16_t number;
  int32_t problemCount;
  const char *const *problems;
} TeIndexCheck;

/* The integrity check of a table:
 * - storageProblems: SQLite's integrity check of NAME.db (pages, records,
 *   SQLite's indexes against their rows), none when sound;
 * - openResult: te_table_open in primary order: 0, 7 (stamp unreadable),
 *   8 (stamp missing or out of date), 10 (another session has it open
 *   exclusively), or another failure; 119 when a walk below met another
 *   session's table lock, 118 when other sessions committed during every
 *   attempt at a walk (a walk only counts when no commit overlapped it)
 *   (10, 118 and 119: in use, not damaged; te_lock_holder names the holder
 *   of a 119; no index is reported);
 * - indexes (only when openResult is 0): each maintained index walked in
 *   its order from two handles: every record visited once, the walk's
 *   length the record count, records in the order of the index's fields,
 *   each record's number its place in the walk, and going to number k
 *   the k-th record of the walk. Memo texts are not read. */
typedef struct TeCheckReport {
  int32_t storageProblemCount;
  const char *const *storageProblems;
  int16_t openResult;
  int32_t indexCount;
  const TeIndexCheck *indexes;
} TeCheckReport;

/* Checks table `name` into a new report *report, listing at most
 * storageLimit storage problems and indexLimit problems per index (each
 * 1..1000, else 31). The walk reads through this session's own handles.
 * Results as above. */
TE_API int16_t te_examine_check(const char *name, int32_t storageLimit, int32_t indexLimit,
                                TeCheckReport **report);

/* Rebuilds index indexNo of table `name` from its records: 0 the primary
 * key with a new stamp NAME.px (an unreadable stamp is removed first; a
 * sound one only replaced), else that secondary or composite index. The
 * table must not be open in any session (83); no such index 121; a table
 * without a key and indexNo 0: 95. Other results as te_index_add. */
TE_API int16_t te_examine_rebuild_index(const char *name, int16_t indexNo);

/* Frees a report from te_examine_table, te_examine_locks or
 * te_examine_check and everything in it; NULL is no report (0). A pointer
 * that is no live report gives 33 and frees nothing. Needs no session. */
TE_API int16_t te_examine_free(const void *report);

/* ---- Read-only SQL over a table (the `records` view) ------------------ */

/* Every table's file NAME.db holds the read-only view `records`: the
 * record number (column `recno`), then one column per field under the
 * field's own name, rows in the table's primary order (docs/sql.md).
 * te_sql_query runs one read-only SQL statement against a table's file,
 * through a connection of its own that SQLite opens read-only; it takes
 * none of the engine's locks and is stopped by none (it sees the records
 * committed when the statement starts). */

/* The storage class of a TeSqlValue. */
enum { TE_SQL_NULL = 0, TE_SQL_INTEGER = 1, TE_SQL_REAL = 2, TE_SQL_TEXT = 3, TE_SQL_BLOB = 4 };

/* One value of a result row. `integer` holds TE_SQL_INTEGER values, `real`
 * TE_SQL_REAL values; `bytes` and `size` hold TE_SQL_TEXT and TE_SQL_BLOB
 * values (size bytes; a text has a NUL after them). `bytes` belongs to the
 * engine and is valid only during the callback that receives it. */
typedef struct TeSqlValue {
  int32_t type;
  int32_t size;
  int64_t integer;
  double real;
  const char *bytes;
} TeSqlValue;

/* Receives a query's results: once with row 0 and values NULL before any
 * row (so the column names come even when no row does), then once per row
 * with row 1, 2, ... and columnCount values. The names and values belong
 * to the engine and are valid only during the call. Returning 0 goes on;
 * anything else ends the query early, which is no failure. */
typedef int32_t (*TeSqlRowCallback)(void *context, int64_t row, int32_t columnCount,
                                    const char *const *columnNames, const TeSqlValue *values);

/* Runs `sql`, exactly one read-only statement (SELECT, WITH or VALUES;
 * blanks, comments and semicolons may follow it), on table `tableName` and
 * hands its results to callback(context, ...). `message` (messageSize
 * bytes, may be NULL when messageSize is 0) receives, cut to fit and
 * NUL-terminated, why a query failed ("" on success): SQLite's own text
 * for an error in the SQL. It is the one output written on failure.
 * Results: 33 a null or over-long (1,000,000 bytes) sql, a null callback,
 * a null message with messageSize above 0, a negative messageSize, SQL
 * that does not compile or fails while running, no statement, more than
 * one, or one that is not read-only (writes, ATTACH, PRAGMA, transactions
 * are refused); 99, 120 as for te_table_open; 6 not a database; 118 busy
 * beyond SQLite's wait; 40, 125, 126 as SQLite failures map. */
TE_API int16_t te_sql_query(const char *tableName, const char *sql, TeSqlRowCallback callback,
                            void *context, int32_t messageSize, char *message);

/* ---- Write batches (the engine's own) ------------------------------- */

/* A write batch puts many writes of one handle's table into one
 * transaction, for bulk loads: the writes between te_batch_begin and
 * te_batch_end become durable together, or none of them. Each operation
 * inside stays all-or-nothing on its own: one that fails (97 for a key in
 * use, say) leaves no trace, and the batch goes on. Until its end, the
 * batch keeps the table's file write-locked, so other sessions' writes,
 * lock requests and releases on the table wait for it (or give 118 when it
 * lasts beyond their wait): keep batches short (a few thousand writes) and
 * end one before waiting for anything else. A process that ends, or is
 * killed, before te_batch_end leaves nothing of its open batch in the
 * table; closing the handle, ending the session or releasing the handle's
 * last full lock rolls the open batch back as well. Writes through the
 * session's other handles on the same table join the open batch. After a
 * rolled-back batch, a handle whose current record was written in it
 * stands on a record that no longer exists (50). */

/* Begins a batch on the handle's table. The handle must hold a full table
 * lock (TE_LOCK_FULL, te_table_lock), and no batch may be open on the
 * table in this session: otherwise 33. 118 when another connection keeps
 * the file busy beyond the session's SQLite wait. */
TE_API int16_t te_batch_begin(uint16_t tableHandle);
/* Ends the handle's batch: commit 1 makes every write of it durable as
 * one commit, commit 0 rolls all of them back. 33 for another value of
 * commit (the batch stays open) or when the handle has no open batch.
 * When the batch cannot be committed (a full disk 41, a table file that
 * has been replaced 5, or an earlier failure inside the batch that SQLite
 * answered by ending the transaction) its code is given and nothing of the
 * batch is kept; the batch is over either way. */
TE_API int16_t te_batch_end(uint16_t tableHandle, int16_t commit);

/* ---- Scanning records (the engine's own) ----------------------------- */

/* Receives the records of te_records_scan, one call each: its record
 * number (1, 2, ... in the scan's order) and the values of its fieldCount
 * fields, by field from 1: blank TE_SQL_NULL; alpha TE_SQL_TEXT; short
 * and date (the day number, as te_get_date gives it) TE_SQL_INTEGER;
 * number TE_SQL_REAL; memo TE_SQL_BLOB (the stored bytes: the text and the
 * NUL after it). The values belong to the engine and are valid only during
 * the call. Returning 0 goes on; anything else ends the scan early, which
 * is no failure. It may call only engine functions that need no handle
 * (te_date_decode, say). */
typedef int32_t (*TeRecordCallback)(void *context, int32_t number, int32_t fieldCount,
                                    const TeSqlValue *values);

/* Hands every record of the handle's table to callback(context, ...), in
 * the handle's open order, all from one read transaction: the records
 * committed when the scan begins, whatever others write meanwhile. For
 * reading a whole table at once (one statement walks the order's index);
 * the handle's position does not move. A null callback 33; another
 * handle's full lock 119 (after the lock wait, as any read); 118, 126 as
 * SQLite failures map. */
TE_API int16_t te_records_scan(uint16_t tableHandle, TeRecordCallback callback, void *context);

#ifdef __cplusplus
}
#endif

#endif /* TABENGINE_H */
