// error_text.cc: the error table, the two message routines and the two
// exports that ask after the last failure.
#include "error_text.h"

#include <cstdio>
#include <cstring>

#include "engine_binding.h"
#include "export_lock.h"
#include "session_state.h"
#include "tabengine.h"
#include "trace_log.h"
#include "zamtable.h"

namespace zt {
namespace {

struct ErrorRow {
  // Each code should appear once, because lookupErrorText returns the first row that matches.
  int16_t code;
  const char *text;
};

// The engine's result codes and their texts.
constexpr ErrorRow kErrorText[] = {
    {0, "No error"},
    {1, "Drive not ready"},
    {2, "Directory not found"},
    {3, "File is busy"},
    {4, "File is locked"},
    {5, "Could not find file"},
    {6, "Table is corrupted"},
    {7, "Primary index is corrupted"},
    {8, "Primary index is out of date"},
    {9, "Record is locked"},
    {10, "Sharing violation"},
    {11, "Sharing violation"},
    {12, "No access to directory"},
    {13, "Sort for index different from table"},
    {14, "Single user but directory is shared"},
    {15, "Multiple engine net files found"},
    {16, "Directory is in use by engine version 3.5"},
    {21, "Insufficient password rights"},
    {22, "Table is write-protected"},
    {30, "Data type mismatch"},
    {31, "Argument is out of range"},
    {33, "Invalid argument"},
    {40, "Not enough memory to complete operation"},
    {41, "Not enough disk space to complete operation"},
    {50, "Another user deleted record"},
    {51, "Operation N/A for Blob open mode"},
    {52, "Blob already open"},
    {53, "Invalid offset into Blob"},
    {54, "Invalid size for Blob"},
    {55, "Another user modified Blob"},
    {56, "Blob file corrupted"},
    {57, "Cannot index on a Blob"},
    {59, "Invalid Blob handle"},
    {60, "Cannot search on a Blob field"},
    {70, "No more file handles available"},
    {72, "No more table handles available"},
    {73, "Invalid date given"},
    {74, "Invalid field name"},
    {75, "Invalid field handle"},
    {76, "Invalid table handle"},
    {78, "Engine not initialized"},
    {79, "Previous fatal error; cannot proceed"},
    {81, "Table structures are different"},
    {82, "Engine already initialized"},
    {83, "Unable to perform operation on open table"},
    {86, "No more temporary names available"},
    {89, "Record was not found"},
    {92, "Can't handle version number encountered"},
    {93, "Feature not available for tables older than version 4.0"},
    {94, "Table is indexed"},
    {95, "Table is not indexed"},
    {96, "Secondary index is out of date"},
    {97, "Key violation"},
    {98, "Could not login on network"},
    {99, "Table name is invalid"},
    {101, "End of table"},
    {102, "Start of table"},
    {103, "No more record handles available"},
    {104, "Invalid record handle"},
    {105, "Operation on empty table"},
    {106, "Invalid lock code"},
    {107, "Engine not initialized for network use"},
    {108, "Invalid file name"},
    {109, "Invalid unlock"},
    {110, "Invalid lock handle"},
    {111, "Too many locks on table"},
    {112, "Invalid sort order table"},
    {113, "Invalid net type"},
    {114, "Invalid directory name"},
    {115, "Too many passwords specified"},
    {116, "Invalid password"},
    {117, "Buffer is too small for result"},
    {118, "Table is busy"},
    {119, "Table is locked"},
    {120, "Table was not found"},
    {121, "Secondary index was not found"},
    {122, "Secondary index is corrupted"},
    {124, "Disk is write protected"},
    {125, "Record too big"},
    {126, "General System error"},
    {127, "Not enough stack space to complete operation"},
    {128, "Table is full"},
    {129, "Not enough swap buffer space to complete operation"},
    {130, "Table is SQL replica"},
    {131, "Too many clients for the Engine DLL"},
    {132, "Exceeds limits specified in WIN.INI"},
    {133, "No more slots for file handle remapping"},
    {134, "Can't share engine net file -- is SHARE.EXE loaded?"},
    {135, "Can't run Engine in Windows real mode"},
    {136, "Can't modify table opened on non-maintained secondary index"},
    {137, "Timed out trying to get a lock"},
};
// Guards against a row lost or added by accident; an intended change to the table must change this
// number too. It checks the number of rows, not their codes or texts.
static_assert(sizeof kErrorText / sizeof kErrorText[0] == 91);

constexpr const char *kInternalErrorPrefix = "Internal error no: ";
constexpr const char *kUndefinedErrorCode = "Undefined errorcode";
// Returned as it stands by tableErrorText, with no table name in front and no trace line.
constexpr const char *kBlobMallocError = "PDX: BLOB Malloc Error";
constexpr const char *kNetFileHint = " - Delete all Servolan *.NET and *.LCK Files";
constexpr int16_t kMultipleNetFiles = 15;

// Appends `text` to messageBuffer, cut at its end.
void appendToMessage(const char *text) {
  char *buffer = session().messageBuffer;
  // The buffer must already hold a terminated string. That keeps used below the buffer's size, so
  // the room left is at least 1 and snprintf can end the text even when nothing more fits. The
  // text must not itself lie in messageBuffer, since snprintf does not allow overlapping source
  // and target.
  const size_t used = std::strlen(buffer);
  std::snprintf(buffer + used, sizeof session().messageBuffer - used, "%s", text);
}

// Bypasses storeResult on purpose: the code that PDXNOERROR reports should stay that of the locked
// record or table, not that of this follow-up question.
void fetchLockHolder() {
  SessionState &state = session();
  engine().lockHolder(sizeof state.lockUser,
                      state.lockUser);  // result neither looked at nor stored
  // Both appendToMessage and PDXNETERROR's caller read lockUser as a string, so it must end inside
  // the array even if the engine fills every byte.
  state.lockUser[sizeof state.lockUser - 1] = '\0';
}

}  // namespace

// The table is searched before the range test, so a row would take precedence over the internal
// error text. Codes 200 and 250 both count as internal; 251 gives the undefined text.
const char *lookupErrorText(int16_t code) {
  for (const ErrorRow &row : kErrorText) {
    if (row.code == code) return row.text;
  }
  if (code >= 200 && code <= 250) {
    // Code 207 becomes "Internal error no: 207". The text lies in the session's own buffer, so the
    // next internal code overwrites it, while the table's texts are constants.
    std::snprintf(session().internalErrorBuffer, sizeof session().internalErrorBuffer, "%s%d",
                  kInternalErrorPrefix, code);
    return session().internalErrorBuffer;
  }
  return kUndefinedErrorCode;
}

// Builds the message in steps: table name and error text, then the lock holder or the net file
// hint where the code calls for it. For a table ORDERS and code 5 the result is "PDX:'ORDERS':
// Could not find file". The pointer returned is the session's messageBuffer, so a caller must use
// or copy the text before the next failure replaces it.
const char *tableErrorText(const char *name, int16_t code) {
  if (code == kMemoAllocationFailed) return kBlobMallocError;
  SessionState &state = session();
  // lookupErrorText may return internalErrorBuffer; being separate from messageBuffer, it can be
  // formatted into the message here. A null name shows as an empty pair of quotes.
  std::snprintf(state.messageBuffer, sizeof state.messageBuffer, "PDX:'%.127s': %s",
                name ? name : "", lookupErrorText(code));
  if (code == TE_ERR_RECORD_LOCKED || code == TE_ERR_TABLE_LOCKED) {
    // Has to come before the appends, which read the name it puts into lockUser.
    fetchLockHolder();
    appendToMessage(" by ");
    appendToMessage(state.lockUser);
  }
  if (code == kMultipleNetFiles) appendToMessage(kNetFileHint);
  // Written last so that the trace shows the message complete with holder or hint.
  writeTrace("%s: Error '%s'\n", state.traceName, state.messageBuffer);
  return state.messageBuffer;
}

// Hands its argument back so that an engine call can be wrapped where its result is tested. The
// raw code is what gets stored: when searchRead accepts "not found" for a closest search, it
// clears its local result and leaves lastResult as stored here.
int16_t storeResult(int16_t result) {
  session().lastResult = result;
  return result;
}

}  // namespace zt

extern "C" {

// Reading the code does not reset it, so repeated calls give the same answer until another result
// is stored.
int16_t PDXNOERROR(void) {
  zt::ExportLock lock;
  return zt::session().lastResult;
}

// Returns the session's buffer, not a copy, so the text can change with a later lock failure.
// tableErrorText does not clear it for other errors, so the name belongs to the last failure only
// if that one was a lock failure.
const char *PDXNETERROR(void) {
  zt::ExportLock lock;
  return zt::session().lockUser;
}

}  // extern "C"
