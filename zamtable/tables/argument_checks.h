// argument_checks.h: the checks the table exports make on the arguments
// they hand on to the engine, and the refusal they give.
//
// A table name is at most 127 characters (the name field of DbTable less
// its NUL). The library hands the engine no name it cannot read safely and
// no null where the engine needs a value; every buffer it builds from a
// name is sized for 127 characters.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tabengine.h"

namespace zt {

inline constexpr size_t kMaxTableNameLength = 127;

// `name`, or "" for null: always safe to print with "%.127s".
inline const char *printableName(const char *name) {
  return name ? name : "";
}

// Refuses an argument without asking the engine: stores `code` in
// lastResult and returns the table-level text of `code` naming `name`
// (null shown as ""), with its "Error" trace line. Never null.
const char *refuseArgument(const char *name, int16_t code = TE_ERR_INVALID_ARGUMENT);

// Null when `name` may be handed to the engine: not null and NUL-terminated
// within its first 128 bytes (reads no further). Otherwise the refusal of
// refuseArgument: 33 for null, 99 for a longer name. The refusal names
// `shownName` when it is given (the first name argument of an operation on
// two names), else `name`.
const char *checkTableName(const char *name, const char *shownName = nullptr);

}  // namespace zt
