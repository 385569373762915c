// result_text.cc: te_result_text, the short text of each result code the
// engine gives, worded as ZAMTABLE's error table words it.
#include <cstdint>

#include "tabengine.h"

namespace {

// Turns a result code into a short English text by walking a constant table that pairs codes with
// texts. The table is fixed at compile time and the lookup changes nothing, so calls share no
// mutable state and need no order among them. A code without a row gets one fixed fallback text,
// so the caller receives a readable string for any int16_t value.
struct ResultText {
  int16_t code;
  const char *text;
};

// The order of the rows does not affect the result as long as each code has one row; with two, the
// first would win. Nothing ties the table to the list of codes at build time: a code added to
// tabengine.h without a row here still compiles, and then reads as undefined.
constexpr ResultText kResultTexts[] = {
    {TE_OK, "No error"},
    {TE_ERR_DIRECTORY_NOT_FOUND, "Directory not found"},
    {TE_ERR_FILE_NOT_FOUND, "Could not find file"},
    {TE_ERR_TABLE_CORRUPTED, "Table is corrupted"},
    {TE_ERR_PRIMARY_INDEX_CORRUPTED, "Primary index is corrupted"},
    {TE_ERR_PRIMARY_INDEX_OUT_OF_DATE, "Primary index is out of date"},
    {TE_ERR_RECORD_LOCKED, "Record is locked"},
    {TE_ERR_SHARING_VIOLATION, "Sharing violation"},
    {TE_ERR_NO_ACCESS_TO_DIRECTORY, "No access to directory"},
    {TE_ERR_TABLE_WRITE_PROTECTED, "Table is write-protected"},
    {TE_ERR_TYPE_MISMATCH, "Data type mismatch"},
    {TE_ERR_OUT_OF_RANGE, "Argument is out of range"},
    {TE_ERR_INVALID_ARGUMENT, "Invalid argument"},
    {TE_ERR_OUT_OF_MEMORY, "Not enough memory to complete operation"},
    {TE_ERR_DISK_FULL, "Not enough disk space to complete operation"},
    {TE_ERR_RECORD_DELETED, "Another user deleted record"},
    {TE_ERR_WRONG_BLOB_MODE, "Operation N/A for Blob open mode"},
    {TE_ERR_BLOB_ALREADY_OPEN, "Blob already open"},
    {TE_ERR_INVALID_BLOB_OFFSET, "Invalid offset into Blob"},
    {TE_ERR_INVALID_BLOB_SIZE, "Invalid size for Blob"},
    {TE_ERR_CANNOT_INDEX_BLOB, "Cannot index on a Blob"},
    {TE_ERR_INVALID_BLOB_HANDLE, "Invalid Blob handle"},
    {TE_ERR_CANNOT_SEARCH_BLOB, "Cannot search on a Blob field"},
    {TE_ERR_NO_MORE_TABLE_HANDLES, "No more table handles available"},
    {TE_ERR_INVALID_DATE, "Invalid date given"},
    {TE_ERR_INVALID_FIELD_NAME, "Invalid field name"},
    {TE_ERR_INVALID_FIELD_HANDLE, "Invalid field handle"},
    {TE_ERR_INVALID_TABLE_HANDLE, "Invalid table handle"},
    {TE_ERR_NOT_INITIALIZED, "Engine not initialized"},
    {TE_ERR_STRUCTURES_DIFFER, "Table structures are different"},
    {TE_ERR_ALREADY_INITIALIZED, "Engine already initialized"},
    {TE_ERR_TABLE_IS_OPEN, "Unable to perform operation on open table"},
    {TE_ERR_RECORD_NOT_FOUND, "Record was not found"},
    {TE_ERR_TABLE_NOT_INDEXED, "Table is not indexed"},
    {TE_ERR_KEY_VIOLATION, "Key violation"},
    {TE_ERR_NETWORK_LOGIN, "Could not login on network"},
    {TE_ERR_INVALID_TABLE_NAME, "Table name is invalid"},
    {TE_ERR_END_OF_TABLE, "End of table"},
    {TE_ERR_START_OF_TABLE, "Start of table"},
    {TE_ERR_NO_MORE_RECORD_HANDLES, "No more record handles available"},
    {TE_ERR_INVALID_RECORD_HANDLE, "Invalid record handle"},
    {TE_ERR_EMPTY_TABLE, "Operation on empty table"},
    {TE_ERR_INVALID_LOCK_CODE, "Invalid lock code"},
    {TE_ERR_INVALID_FILE_NAME, "Invalid file name"},
    {TE_ERR_INVALID_UNLOCK, "Invalid unlock"},
    {TE_ERR_INVALID_LOCK_HANDLE, "Invalid lock handle"},
    {TE_ERR_TOO_MANY_LOCKS, "Too many locks on table"},
    {TE_ERR_INVALID_NET_TYPE, "Invalid net type"},
    {TE_ERR_TOO_MANY_PASSWORDS, "Too many passwords specified"},
    {TE_ERR_INVALID_PASSWORD, "Invalid password"},
    {TE_ERR_BUFFER_TOO_SMALL, "Buffer is too small for result"},
    {TE_ERR_TABLE_BUSY, "Table is busy"},
    {TE_ERR_TABLE_LOCKED, "Table is locked"},
    {TE_ERR_TABLE_NOT_FOUND, "Table was not found"},
    {TE_ERR_INDEX_NOT_FOUND, "Secondary index was not found"},
    {TE_ERR_RECORD_TOO_BIG, "Record too big"},
    {TE_ERR_SYSTEM_ERROR, "General System error"},
};

// Kept apart from the table because it belongs to no code.
constexpr const char *kUndefinedCode = "Undefined errorcode";

}  // namespace

// The pointer is to a string literal, which lasts as long as the program: the caller may keep it
// but must not free or change it. No session is asked for, so a text can be had even for the code
// that says the engine is not initialized.
extern "C" const char *te_result_text(int16_t code) {
  // TE_OK matches the first row and gives "No error" after one comparison; later rows take more,
  // which a table this short can afford.
  for (const ResultText &row : kResultTexts)
    if (row.code == code) return row.text;
  // Reached only when no row matched, so the result is never null.
  return kUndefinedCode;
}
