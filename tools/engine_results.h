// engine_results.h: the engine's result codes that the tool acts on.
#pragma once

#include <cstdint>

namespace zamtab {

inline constexpr int16_t kStampUnreadable = 7;  // "Primary index is corrupted"
inline constexpr int16_t kStampOutOfDate = 8;   // "Primary index is out of date"
inline constexpr int16_t kRecordLocked = 9;     // "Record is locked"
inline constexpr int16_t kEndOfTable = 101;     // "End of table"
inline constexpr int16_t kEmptyTable = 105;     // "Operation on empty table"
inline constexpr int16_t kTableLocked = 119;    // "Table is locked"
inline constexpr int16_t kIndexNotFound = 121;  // "Secondary index was not found"

}  // namespace zamtab
