// result_codes.h: the engine's result codes by the names its code uses
// inside. The numbers are defined once, by the public names in tabengine.h
// (TE_OK, TE_ERR_*); 0 is success.
#pragma once

#include <cstdint>

#include "tabengine.h"

namespace te {

// Gives the engine's code typed int16_t names for the public result numbers, so that a function
// such as te_search_key can return the very value its C caller compares with. Each constant takes
// its value from the public name, so a number changed in tabengine.h follows here when the engine
// is built again. They are inline constexpr, so source files that include the header share one
// definition of each.
inline constexpr int16_t kOk = TE_OK;
inline constexpr int16_t kDirectoryNotFound = TE_ERR_DIRECTORY_NOT_FOUND;
inline constexpr int16_t kFileNotFound = TE_ERR_FILE_NOT_FOUND;
inline constexpr int16_t kTableCorrupted = TE_ERR_TABLE_CORRUPTED;
inline constexpr int16_t kPrimaryIndexCorrupted = TE_ERR_PRIMARY_INDEX_CORRUPTED;
inline constexpr int16_t kPrimaryIndexOutOfDate = TE_ERR_PRIMARY_INDEX_OUT_OF_DATE;
inline constexpr int16_t kRecordLocked = TE_ERR_RECORD_LOCKED;
inline constexpr int16_t kSharingViolation = TE_ERR_SHARING_VIOLATION;
inline constexpr int16_t kNoAccessToDirectory = TE_ERR_NO_ACCESS_TO_DIRECTORY;
inline constexpr int16_t kTableWriteProtected = TE_ERR_TABLE_WRITE_PROTECTED;
inline constexpr int16_t kTypeMismatch = TE_ERR_TYPE_MISMATCH;
// te_search_key gives this for a field count outside the key: with a key of 3 fields, 0 and 4 are
// refused and 1 to 3 go on.
inline constexpr int16_t kOutOfRange = TE_ERR_OUT_OF_RANGE;
// Given for a null scan callback and for an unknown search mode; the searches check their field
// arguments first, so a call wrong in both gets the field's code.
inline constexpr int16_t kInvalidArgument = TE_ERR_INVALID_ARGUMENT;
inline constexpr int16_t kOutOfMemory = TE_ERR_OUT_OF_MEMORY;
inline constexpr int16_t kDiskFull = TE_ERR_DISK_FULL;
inline constexpr int16_t kRecordDeleted = TE_ERR_RECORD_DELETED;
inline constexpr int16_t kWrongBlobMode = TE_ERR_WRONG_BLOB_MODE;
inline constexpr int16_t kBlobAlreadyOpen = TE_ERR_BLOB_ALREADY_OPEN;
inline constexpr int16_t kInvalidBlobOffset = TE_ERR_INVALID_BLOB_OFFSET;
inline constexpr int16_t kInvalidBlobSize = TE_ERR_INVALID_BLOB_SIZE;
inline constexpr int16_t kCannotIndexBlob = TE_ERR_CANNOT_INDEX_BLOB;
inline constexpr int16_t kInvalidBlobHandle = TE_ERR_INVALID_BLOB_HANDLE;
inline constexpr int16_t kCannotSearchBlob = TE_ERR_CANNOT_SEARCH_BLOB;
inline constexpr int16_t kNoMoreTableHandles = TE_ERR_NO_MORE_TABLE_HANDLES;
inline constexpr int16_t kInvalidDate = TE_ERR_INVALID_DATE;
inline constexpr int16_t kInvalidFieldName = TE_ERR_INVALID_FIELD_NAME;
// te_search_field returns this before it uses the field number to index the catalog and the record
// buffer.
inline constexpr int16_t kInvalidFieldHandle = TE_ERR_INVALID_FIELD_HANDLE;
inline constexpr int16_t kInvalidTableHandle = TE_ERR_INVALID_TABLE_HANDLE;
inline constexpr int16_t kNotInitialized = TE_ERR_NOT_INITIALIZED;
inline constexpr int16_t kStructuresDiffer = TE_ERR_STRUCTURES_DIFFER;
inline constexpr int16_t kAlreadyInitialized = TE_ERR_ALREADY_INITIALIZED;
inline constexpr int16_t kTableIsOpen = TE_ERR_TABLE_IS_OPEN;
// Does not prove that the position stayed: a closest-mode search without a match returns it too,
// after making the nearest record current.
inline constexpr int16_t kRecordNotFound = TE_ERR_RECORD_NOT_FOUND;
inline constexpr int16_t kTableNotIndexed = TE_ERR_TABLE_NOT_INDEXED;
inline constexpr int16_t kKeyViolation = TE_ERR_KEY_VIOLATION;
inline constexpr int16_t kNetworkLogin = TE_ERR_NETWORK_LOGIN;
inline constexpr int16_t kInvalidTableName = TE_ERR_INVALID_TABLE_NAME;
inline constexpr int16_t kEndOfTable = TE_ERR_END_OF_TABLE;
inline constexpr int16_t kStartOfTable = TE_ERR_START_OF_TABLE;
inline constexpr int16_t kNoMoreRecordHandles = TE_ERR_NO_MORE_RECORD_HANDLES;
inline constexpr int16_t kInvalidRecordHandle = TE_ERR_INVALID_RECORD_HANDLE;
// runSearch looks for records only after a search found no match, so on an empty table this code
// takes the place of kRecordNotFound in every mode.
inline constexpr int16_t kEmptyTable = TE_ERR_EMPTY_TABLE;
inline constexpr int16_t kInvalidLockCode = TE_ERR_INVALID_LOCK_CODE;
inline constexpr int16_t kInvalidFileName = TE_ERR_INVALID_FILE_NAME;
inline constexpr int16_t kInvalidUnlock = TE_ERR_INVALID_UNLOCK;
inline constexpr int16_t kInvalidLockHandle = TE_ERR_INVALID_LOCK_HANDLE;
inline constexpr int16_t kTooManyLocks = TE_ERR_TOO_MANY_LOCKS;
inline constexpr int16_t kInvalidNetType = TE_ERR_INVALID_NET_TYPE;
inline constexpr int16_t kTooManyPasswords = TE_ERR_TOO_MANY_PASSWORDS;
inline constexpr int16_t kInvalidPassword = TE_ERR_INVALID_PASSWORD;
inline constexpr int16_t kBufferTooSmall = TE_ERR_BUFFER_TOO_SMALL;
inline constexpr int16_t kTableBusy = TE_ERR_TABLE_BUSY;
inline constexpr int16_t kTableLocked = TE_ERR_TABLE_LOCKED;
inline constexpr int16_t kTableNotFound = TE_ERR_TABLE_NOT_FOUND;
inline constexpr int16_t kIndexNotFound = TE_ERR_INDEX_NOT_FOUND;
inline constexpr int16_t kRecordTooBig = TE_ERR_RECORD_TOO_BIG;
inline constexpr int16_t kSystemError = TE_ERR_SYSTEM_ERROR;

}  // namespace te
