// error_text.h: turns engine result codes into the messages the exports
// return: the bare text of a code, and the table-level failure message
// that names the table, the lock holder or the network-file hint and
// writes the "Error" trace line.
#pragma once

#include <cstdint>

namespace zt {

// The code a record transfer gives when no block could be had for a memo
// text; tableErrorText turns it into "PDX: BLOB Malloc Error".
inline constexpr int16_t kMemoAllocationFailed = -1;

// The text of `code` from the error table, "Internal error no: <code>" for
// 200..250 without a row, else "Undefined errorcode". Never null.
const char *lookupErrorText(int16_t code);

// The message of a failure on table `name` (null is taken as ""): "PDX:
// BLOB Malloc Error" for -1, else "PDX:'<name>': <text>" in messageBuffer,
// with " by <holder>" for 9 and 119 and the net-file hint for 15, also
// written as an "Error" trace line. Never null.
const char *tableErrorText(const char *name, int16_t code);

// Stores `result` in lastResult and returns it.
int16_t storeResult(int16_t result);

}  // namespace zt
