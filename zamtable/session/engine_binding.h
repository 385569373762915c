// engine_binding.h: the one way in which ZAMTABLE reaches the table engine.
//
// Every engine operation the library uses is one entry of EngineBinding,
// named for what it does, with its ordinal in EngineOp. The default
// binding calls the tabengine library; the library's tests install a
// scripted engine in its place (bindEngine), so they can check the calls
// and script every result.
#pragma once

#include <cstdint>

namespace zt {

// The engine's ordinals, one per operation of EngineBinding.
enum class EngineOp : int16_t {
  // The enumerators stand in the same order as the members of EngineBinding, grouped by use and
  // not by number, so each value has to be written out. A new operation needs an enumerator here,
  // a member in EngineBinding and an entry in kTabEngine.
  SessionStart = 84,
  SessionEnd = 4,
  PasswordAdd = 49,
  PasswordRemove = 50,
  LockHolder = 76,
  TableExists = 53,
  TableCreate = 10,
  TableDelete = 12,
  TableCopy = 13,
  TableRename = 14,
  TableOpen = 8,
  TableClose = 9,
  RecordCount = 56,
  TableChanged = 73,
  TableRefresh = 74,
  TableLock = 67,
  TableUnlock = 68,
  IndexAdd = 42,
  IndexDrop = 43,
  IndexMap = 79,
  IndexDescribe = 80,
  BufferOpen = 19,
  BufferClose = 20,
  BufferEmpty = 21,
  RecordGet = 23,
  PutShort = 24,
  PutNumber = 25,
  PutAlpha = 27,
  PutDate = 28,
  GetShort = 30,
  GetNumber = 31,
  GetAlpha = 33,
  GetDate = 34,
  DateDecode = 44,
  DateEncode = 45,
  GotoNumber = 36,
  GotoFirst = 37,
  GotoLast = 38,
  GotoNext = 39,
  GotoPrev = 40,
  SearchKey = 46,
  SearchField = 47,
  RecordNumber = 55,
  RecordAdd = 16,
  RecordInsert = 17,
  RecordReplace = 18,
  RecordDelete = 41,
  Save = 63,
  RecordLock = 69,
  RecordUnlock = 70,
  GotoLocked = 72,
  BlobOpenRead = 88,
  BlobOpenWrite = 89,
  BlobClose = 90,
  BlobDrop = 91,
  BlobSize = 92,
  BlobRead = 93,
  BlobWrite = 94,
  MemoHead = 95,
};

// One entry per engine operation; the comment gives the ordinal. The
// signatures are those of tabengine.h.
struct EngineBinding {
  // Callers read a result of 0 as success and anything else as a code for the error table. Values
  // an operation produces come back through pointer arguments, which leaves the return value free
  // for that code.
  int16_t (*sessionStart)(const char *clientName, int16_t shareMode);  // 84
  int16_t (*sessionEnd)();                                             // 4
  int16_t (*passwordAdd)(const char *password);                        // 49
  int16_t (*passwordRemove)(const char *password);                     // 50
  // The size comes before the buffer. fetchLockHolder writes a zero into the last byte itself
  // after the call, so it does not depend on the engine ending the name.
  int16_t (*lockHolder)(int16_t bufSize, char *buf);                   // 76

  int16_t (*tableExists)(const char *name, int16_t *exists);  // 53
  int16_t (*tableCreate)(const char *name, int16_t fieldCount, const char *const *fieldNames,
                         const char *const *fieldTypes);              // 10
  int16_t (*tableDelete)(const char *name);                           // 12
  int16_t (*tableCopy)(const char *source, const char *destination);  // 13
  int16_t (*tableRename)(const char *oldName, const char *newName);   // 14

  // The handle arrives through tableHandle and is what the later calls on the open table take;
  // calls such as tableDelete and indexAdd take the table's name instead.
  int16_t (*tableOpen)(const char *name, uint16_t *tableHandle, int16_t indexNo,
                       int16_t saveEveryChange);                    // 8
  int16_t (*tableClose)(uint16_t tableHandle);                      // 9
  int16_t (*recordCount)(uint16_t tableHandle, int32_t *count);     // 56
  int16_t (*tableChanged)(uint16_t tableHandle, int16_t *changed);  // 73
  int16_t (*tableRefresh)(uint16_t tableHandle);                    // 74
  int16_t (*tableLock)(uint16_t tableHandle, int16_t lockType);     // 67
  int16_t (*tableUnlock)(uint16_t tableHandle, int16_t lockType);   // 68

  int16_t (*indexAdd)(const char *name, int16_t count, const int16_t *fields,
                      int16_t kind);                        // 42
  int16_t (*indexDrop)(const char *name, int16_t indexNo);  // 43
  int16_t (*indexMap)(const char *name, int16_t count, const int16_t *fields, const char *indexName,
                      int16_t mode, int16_t *indexNo);  // 79
  int16_t (*indexDescribe)(const char *fileName, char *fieldName, int16_t *indexNo,
                           int16_t *fieldCount, int16_t *mode, int16_t *maintained);  // 80

  // Record handles and table handles are both uint16_t, so the compiler accepts one in place of
  // the other. Where an operation takes both, the table handle comes first.
  int16_t (*bufferOpen)(uint16_t tableHandle, uint16_t *recordHandle);  // 19
  int16_t (*bufferClose)(uint16_t recordHandle);                        // 20
  // PDXREAD empties the buffer before it moves, and gives the read up if this fails. A search with
  // a zero or negative field argument goes without putSearchKey's refill, because it searches by
  // what the buffer already holds.
  int16_t (*bufferEmpty)(uint16_t recordHandle);                        // 21
  int16_t (*recordGet)(uint16_t tableHandle, uint16_t recordHandle);    // 23

  // The put and get calls work on a record buffer and take no table handle. Fields are numbered
  // from 1: writeImage passes 1 as the first field when it moves a whole record.
  int16_t (*putShort)(uint16_t recordHandle, int16_t field, int16_t value);      // 24
  int16_t (*putNumber)(uint16_t recordHandle, int16_t field, double value);      // 25
  int16_t (*putAlpha)(uint16_t recordHandle, int16_t field, const char *value);  // 27
  int16_t (*putDate)(uint16_t recordHandle, int16_t field, int32_t value);       // 28
  int16_t (*getShort)(uint16_t recordHandle, int16_t field, int16_t *value);     // 30
  int16_t (*getNumber)(uint16_t recordHandle, int16_t field, double *value);     // 31
  int16_t (*getAlpha)(uint16_t recordHandle, int16_t field, int16_t bufSize,
                      char *value);                                                  // 33
  int16_t (*getDate)(uint16_t recordHandle, int16_t field, int32_t *value);          // 34
  int16_t (*dateDecode)(int32_t date, int16_t *month, int16_t *day, int16_t *year);  // 44
  int16_t (*dateEncode)(int16_t month, int16_t day, int16_t year, int32_t *date);    // 45

  // writeByNumber uses the result as a decision and not just as a failure: 0 leads to a replace,
  // out of range or an empty table to an add, a deleted record to an insert. An engine bound for
  // tests has to return these codes to reach each branch.
  int16_t (*gotoNumber)(uint16_t tableHandle, int32_t number);  // 36
  int16_t (*gotoFirst)(uint16_t tableHandle);                   // 37
  int16_t (*gotoLast)(uint16_t tableHandle);                    // 38
  // PDXREAD skips this call when recordDeleted is set, since the following record is current
  // already and one more step would pass over it.
  int16_t (*gotoNext)(uint16_t tableHandle);                    // 39
  int16_t (*gotoPrev)(uint16_t tableHandle);                    // 40
  // fieldCount counts key fields from the first, so 2 searches by fields 1 and 2. PDXIDXREAD
  // called with -2 also arrives here as 2, but with the buffer left as it stood.
  int16_t (*searchKey)(uint16_t tableHandle, uint16_t recordHandle, int16_t fieldCount,
                       int16_t mode);  // 46
  // Here field is the number of a single field: 3 searches by field 3 alone, where the same 3
  // given to searchKey would mean the first three fields.
  int16_t (*searchField)(uint16_t tableHandle, uint16_t recordHandle, int16_t field,
                         int16_t mode);                            // 47
  int16_t (*recordNumber)(uint16_t tableHandle, int32_t *number);  // 55

  int16_t (*recordAdd)(uint16_t tableHandle, uint16_t recordHandle);      // 16
  int16_t (*recordInsert)(uint16_t tableHandle, uint16_t recordHandle);   // 17
  // No record number is passed, so the table has to be positioned first: the callers shown use
  // gotoLocked for a record held locked and gotoNumber for a record by number.
  int16_t (*recordReplace)(uint16_t tableHandle, uint16_t recordHandle);  // 18
  int16_t (*recordDelete)(uint16_t tableHandle);                          // 41
  // Takes no table handle, so it is not tied to the table just written. In a locked update it runs
  // after the lock has been released.
  int16_t (*save)();                                                      // 63

  // The handle received here identifies the lock in recordUnlock and gotoLocked. The table's state
  // keeps it in recordLock, where 0 stands for no lock held.
  int16_t (*recordLock)(uint16_t tableHandle, uint16_t *lockHandle);   // 69
  // PDXRECUNLOCK sets recordLock to 0 after this has succeeded; after a failure the handle stays,
  // so the unlock can be tried again.
  int16_t (*recordUnlock)(uint16_t tableHandle, uint16_t lockHandle);  // 70
  int16_t (*gotoLocked)(uint16_t tableHandle, uint16_t lockHandle);    // 72

  int16_t (*blobOpenRead)(uint16_t recordHandle, int16_t field, uint16_t *blobHandle);  // 88
  int16_t (*blobOpenWrite)(uint16_t recordHandle, int16_t field, uint16_t *blobHandle, int32_t size,
                           int16_t copyOld);                                            // 89
  int16_t (*blobClose)(uint16_t blobHandle, int16_t accept);                            // 90
  int16_t (*blobDrop)(uint16_t recordHandle, int16_t field);                            // 91
  int16_t (*blobSize)(uint16_t blobHandle, int32_t *size);                              // 92
  // count is 16 bits wide and offset 32, so one call moves at most 65535 bytes. A Blob of 100000
  // bytes takes two: 65535 bytes at offset 0, then 34465 at offset 65535.
  int16_t (*blobRead)(uint16_t blobHandle, uint16_t count, int32_t offset, void *dst);  // 93
  int16_t (*blobWrite)(uint16_t blobHandle, uint16_t count, int32_t offset,
                       const void *src);  // 94
  int16_t (*memoHead)(uint16_t recordHandle, int16_t field, int16_t bufSize, char *dst,
                      int16_t *count);  // 95
};

// The binding in force: the tabengine library unless a test bound another.
const EngineBinding &engine();

// Binds `binding` in place of the current one and returns the previous
// one; null restores the tabengine binding. The caller keeps `binding`
// alive while it is bound.
const EngineBinding *bindEngine(const EngineBinding *binding);

}  // namespace zt
