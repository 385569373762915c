// scan_values.h: a record scan's values (te_records_scan) as the host
// client's roles read them: a text, or a number.
#pragma once

#include <cmath>
#include <string>

#include "tabengine.h"

namespace hosts {

// A text value's bytes; "" for anything else (a blank).
inline std::string scannedText(const TeSqlValue &value) {
  return value.type == TE_SQL_TEXT ? std::string(value.bytes, static_cast<size_t>(value.size)) : "";
}

// A number value; NaN for anything else (a blank).
inline double scannedNumber(const TeSqlValue &value) {
  if (value.type == TE_SQL_REAL) return value.real;
  if (value.type == TE_SQL_INTEGER) return static_cast<double>(value.integer);
  return NAN;
}

}  // namespace hosts
