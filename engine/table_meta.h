// table_meta.h: the table's own facts in te_meta: the engine's mark and
// format, the table's identity, the change counter that every record
// write increments, the highest record id given, the identity of the
// liveness file its sessions hold, and the mark of a stamp still to be
// written after a committed change.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sqlite_util.h"
#include "table_paths.h"

namespace te {

// Creates te_meta in a new table with a fresh identity and change count 0.
void createMeta(Connection &db, const std::string &identity);
// The table's identity; throws EngineError(6) when te_meta is not this
// engine's or not of its format.
std::string readIdentity(Connection &db);
// Gives the table a new identity and change count 0, and forgets its
// liveness file and any pending stamp (a copy).
void resetMeta(Connection &db, const std::string &identity);
// The change counter.
int64_t readChangeCount(Connection &db);
// Counts one record write.
//
// While a write batch is open on the connection (its BatchNotes), this and
// noteRecordId only note in memory what they would write, and
// writeBatchMeta writes it once before the batch commits: its many writes
// change the same two rows of te_meta. The readers here give what they
// would read had it been written.
void countChange(Connection &db);
// Writes what the open batch noted into te_meta, inside its transaction.
void writeBatchMeta(Connection &db);
// An SQL expression (a subquery without parameters) of the id a record
// added now takes (inside a write batch, after its first add, the id after
// the last it gave: batchNextRecordId): one past both the highest id ever given (kept in
// te_meta) and the highest id in te_records, so no id is ever used twice.
// NULL for files made before te_meta kept ids, whose te_records gives
// them itself (AUTOINCREMENT). The insert that takes it calls noteRecordId.
std::string nextRecordId(const Connection &db);
// Inside the write transaction that added a record with id `id`: notes
// the id as given (files made before te_meta kept ids: nothing).
void noteRecordId(Connection &db, int64_t id);
// The highest record id given so far (te_meta's), without taking one;
// nothing for files made before te_meta kept ids.
std::optional<int64_t> lastRecordId(Connection &db);
// Inside a write batch that has given an id: the next id to give, known
// without a look at the file (nobody else adds records meanwhile; a delete
// of the record with the last id does not make it free again).
std::optional<int64_t> batchNextRecordId(Connection &db);
// The liveness file (NAME.lck) the table's registered sessions hold, as
// the last session that claimed it recorded it; nothing when none did.
std::optional<FileKey> readLivenessFile(Connection &db);
void writeLivenessFile(Connection &db, const FileKey &file);
// The stamp mark: set in the transaction of a change that moves the
// primary index stamp (a key change, a copy, a rename); cleared once
// NAME.px agrees with the table again.
bool stampPending(Connection &db);
void setStampPending(Connection &db, bool pending);
// The primary index stamp of a table on a server: te_meta's `stamp` row,
// the same text NAME.px holds beside a table file; nothing when it has
// none. Writing an empty text removes the row.
std::optional<std::string> readStampRow(Connection &db);
void writeStampRow(Connection &db, const std::string &stamp);
// A fresh random identity as 32 hex digits.
std::string newIdentity();
// A random 64-bit number from the kernel.
uint64_t randomNumber();

}  // namespace te
