// table_meta.h: the table's own facts in te_meta: the engine's mark and
// format, the table's identity, and the change counter that every record
// write increments.
#pragma once

#include <cstdint>
#include <string>

#include "sqlite_util.h"

namespace te {

// Creates te_meta in a new table with a fresh identity and change count 0.
void createMeta(Connection &db, const std::string &identity);
// The table's identity; throws EngineError(6) when te_meta is not this
// engine's or not of its format.
std::string readIdentity(Connection &db);
// Gives the table a new identity and change count 0 (a copy).
void resetMeta(Connection &db, const std::string &identity);
// The change counter.
int64_t readChangeCount(Connection &db);
// Counts one record write.
void countChange(Connection &db);
// A fresh random identity as 32 hex digits.
std::string newIdentity();
// A random 64-bit number from the kernel.
uint64_t randomNumber();

}  // namespace te
