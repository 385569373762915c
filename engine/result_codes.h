// result_codes.h: the engine's result codes by name. The numbers are those
// of ZAMTABLE's error table; 0 is success.
#pragma once

#include <cstdint>

namespace te {

inline constexpr int16_t kOk = 0;
inline constexpr int16_t kDirectoryNotFound = 2;
inline constexpr int16_t kTableCorrupted = 6;
inline constexpr int16_t kPrimaryIndexCorrupted = 7;
inline constexpr int16_t kPrimaryIndexOutOfDate = 8;
inline constexpr int16_t kRecordLocked = 9;
inline constexpr int16_t kSharingViolation = 10;
inline constexpr int16_t kNoAccessToDirectory = 12;
inline constexpr int16_t kTableWriteProtected = 22;
inline constexpr int16_t kTypeMismatch = 30;
inline constexpr int16_t kOutOfRange = 31;
inline constexpr int16_t kInvalidArgument = 33;
inline constexpr int16_t kOutOfMemory = 40;
inline constexpr int16_t kDiskFull = 41;
inline constexpr int16_t kRecordDeleted = 50;
inline constexpr int16_t kWrongBlobMode = 51;
inline constexpr int16_t kBlobAlreadyOpen = 52;
inline constexpr int16_t kInvalidBlobOffset = 53;
inline constexpr int16_t kInvalidBlobSize = 54;
inline constexpr int16_t kCannotIndexBlob = 57;
inline constexpr int16_t kInvalidBlobHandle = 59;
inline constexpr int16_t kCannotSearchBlob = 60;
inline constexpr int16_t kNoMoreTableHandles = 72;
inline constexpr int16_t kInvalidDate = 73;
inline constexpr int16_t kInvalidFieldName = 74;
inline constexpr int16_t kInvalidFieldHandle = 75;
inline constexpr int16_t kInvalidTableHandle = 76;
inline constexpr int16_t kNotInitialized = 78;
inline constexpr int16_t kStructuresDiffer = 81;
inline constexpr int16_t kAlreadyInitialized = 82;
inline constexpr int16_t kTableIsOpen = 83;
inline constexpr int16_t kRecordNotFound = 89;
inline constexpr int16_t kTableNotIndexed = 95;
inline constexpr int16_t kKeyViolation = 97;
inline constexpr int16_t kInvalidTableName = 99;
inline constexpr int16_t kEndOfTable = 101;
inline constexpr int16_t kStartOfTable = 102;
inline constexpr int16_t kNoMoreRecordHandles = 103;
inline constexpr int16_t kInvalidRecordHandle = 104;
inline constexpr int16_t kEmptyTable = 105;
inline constexpr int16_t kInvalidLockCode = 106;
inline constexpr int16_t kInvalidFileName = 108;
inline constexpr int16_t kInvalidUnlock = 109;
inline constexpr int16_t kInvalidLockHandle = 110;
inline constexpr int16_t kTooManyLocks = 111;
inline constexpr int16_t kInvalidNetType = 113;
inline constexpr int16_t kTooManyPasswords = 115;
inline constexpr int16_t kInvalidPassword = 116;
inline constexpr int16_t kBufferTooSmall = 117;
inline constexpr int16_t kTableBusy = 118;
inline constexpr int16_t kTableLocked = 119;
inline constexpr int16_t kTableNotFound = 120;
inline constexpr int16_t kIndexNotFound = 121;
inline constexpr int16_t kRecordTooBig = 125;
inline constexpr int16_t kSystemError = 126;

}  // namespace te
