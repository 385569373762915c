// stamp_file.h: NAME.px, the primary index stamp.
//
// The stamp records the table's identity and its primary key definition
// (the key's field count and types), nothing about its records. Opening a
// keyed table checks it: missing or not matching the table means the
// primary index is out of date (8); a stamp that cannot be read or is not
// a stamp means it is damaged (7).
#pragma once

#include <cstdint>
#include <string>

#include "catalog.h"

namespace te {

// Writes the stamp of a keyed table to `path` (through a temporary file, so
// a reader never sees half a stamp). Throws EngineError on failure.
void writeStamp(const std::string &path, const std::string &identity, const Catalog &catalog);
// 0 when the stamp at `path` matches the table, 8 when it is missing or
// does not match, 7 when it cannot be read or is not a stamp.
int16_t checkStamp(const std::string &path, const std::string &identity, const Catalog &catalog);

}  // namespace te
