// argument_checks.cc: the argument refusal of the table exports.
#include "argument_checks.h"

#include <cstring>

#include "error_text.h"
#include "tabengine.h"

namespace zt {

const char *refuseArgument(const char *name, int16_t code) {
  storeResult(code);
  return tableErrorText(printableName(name), code);
}

const char *checkTableName(const char *name, const char *shownName) {
  // A bad destination in PDXCOPY is thus reported under the source's name.
  const char *shown = shownName ? shownName : name;
  if (!name) return refuseArgument(shown, TE_ERR_INVALID_ARGUMENT);
  // A count of 128 means no NUL in the first 128 bytes, so an unterminated name field is refused
  // too.
  if (::strnlen(name, kMaxTableNameLength + 1) > kMaxTableNameLength)
    return refuseArgument(shown, TE_ERR_INVALID_TABLE_NAME);
  return nullptr;
}

}  // namespace zt
