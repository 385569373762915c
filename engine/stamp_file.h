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
#include "sqlite_util.h"
#include "table_paths.h"

namespace te {

// Writes the stamp of a keyed table to `path` (through a held temporary
// file, so a reader never sees half a stamp and a killed writer leaves
// nothing that the next open does not remove). Throws EngineError on
// failure (41 full disk, ...).
void writeStamp(const std::string &path, const std::string &identity, const Catalog &catalog);

// A change that moves the stamp (a key change, a copy, a rename) never
// writes NAME.px before its transaction commits. It marks the stamp as
// pending in that transaction instead, and settles it afterwards: the
// stamp is then derived from the table as committed. A process killed in
// between leaves the mark, and the next open settles it, so whatever the
// moment of a kill, the table and its stamp agree without a rebuild.

// Inside a write transaction on the table: when the stamp is pending,
// makes NAME.px (`path`) agree with the table (written for a keyed table,
// removed otherwise) and clears the mark. Throws EngineError when the
// stamp cannot be written.
void settleStamp(Connection &db, const std::string &path);
// Settles the pending stamp of the table file at `paths` in a write
// transaction of its own; false when that cannot be done now (it is then
// done by the next open).
bool settleStampOf(const TablePaths &paths, int busyTimeoutMs);

// Before a keyed table's file moves (a rename): marks its stamp pending,
// in a write transaction of its own, when the stamp matches the table, so
// that it follows the file to its new name whatever the moment of a kill.
// True when marked. Throws EngineError or SqlError.
bool markStampToFollow(const TablePaths &paths, int busyTimeoutMs);

// The stamp of a table on a server is te_meta's `stamp` row (readStampRow)
// instead of NAME.px: every change that moves it writes it in its own
// transaction, so it is never pending there.
//
// 0 when the table's stamp row matches the table; 8 when it is missing or
// does not match; 7 when it is not a stamp. Inside the caller's
// transaction. Throws SqlError.
int16_t checkStampRow(Connection &db, const std::string &identity, const Catalog &catalog);
// Inside a write transaction: writes the stamp row of a keyed table, or
// removes it from a table without a key. Throws SqlError.
void writeStampRowOf(Connection &db, const std::string &identity, const Catalog &catalog);

// 0 when the stamp at `path` matches the table, or when it is pending (in
// a write transaction it is then settled); 8 when it is missing or does
// not match; 7 when it cannot be read or is not a stamp.
int16_t checkStamp(Connection &db, const std::string &path, const std::string &identity,
                   const Catalog &catalog);

}  // namespace te
