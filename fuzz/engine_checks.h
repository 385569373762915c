// engine_checks.h: what the engine fuzz targets hold every engine call to,
// beyond "no crash, no sanitizer report": its result is 0 or a code of the
// error table, and a call that fails leaves its outputs as they were. A
// breach ends the process with a message, which the fuzzer reports as a
// crash.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>

namespace fuzz {

// The codes of the error table (0 = success).
inline constexpr int16_t kErrorTableCodes[] = {
    0,   1,   2,   3,   4,   5,   6,   7,   8,   9,   10,  11,  12,  13,  14,  15,  16,  21,  22,
    30,  31,  33,  40,  41,  50,  51,  52,  53,  54,  55,  56,  57,  59,  60,  70,  72,  73,  74,
    75,  76,  78,  79,  81,  82,  83,  86,  89,  92,  93,  94,  95,  96,  97,  98,  99,  101, 102,
    103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 115, 116, 117, 118, 119, 120, 121,
    122, 124, 125, 126, 127, 128, 129, 130, 131, 132, 133, 134, 135, 136, 137};

[[noreturn]] inline void breach(const char *what, const char *call, long value) {
  std::fprintf(stderr, "engine contract broken by %s: %s (%ld)\n", call, what, value);
  std::abort();
}

// Ends the process unless `code`, the result of `call`, is in the table.
inline int16_t checkedResult(const char *call, int16_t code) {
  if (std::find(std::begin(kErrorTableCodes), std::end(kErrorTableCodes), code) ==
      std::end(kErrorTableCodes))
    breach("result code outside the error table", call, code);
  return code;
}

// An output slot filled with a marker before a call, so that a failing
// call can be seen to have left it alone.
template <class T>
struct Output {
  explicit Output(T marker) : value(marker), marker(marker) {}
  T value;
  T marker;
  // Ends the process when `call` failed with `code` yet wrote the slot.
  void checkUntouched(const char *call, int16_t code) const {
    if (code != 0 && value != marker) breach("failed call wrote an output", call, code);
  }
};

}  // namespace fuzz
