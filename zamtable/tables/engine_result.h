// engine_result.h: the step that follows nearly every engine call of the
// table exports: record its result, and turn a failure into the
// table-level failure text.
#pragma once

#include <cstdint>

#include "error_text.h"

namespace zt {

// Stores `result` in lastResult. Returns null for 0, otherwise
// tableErrorText(name, result) (with its "Error" trace line).
inline const char *reportResult(const char *name, int16_t result) {
  return storeResult(result) ? tableErrorText(name, result) : nullptr;
}

}  // namespace zt
