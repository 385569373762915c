// record_io.h: records in te_records: reading a record's values, storing,
// changing and deleting records, and the primary key's uniqueness.
//
// Values are held by field kind: alpha as text, short and date as integer,
// number as real, memo as blob; a blank value is NULL.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalog.h"
#include "sqlite_util.h"

namespace te {

using Values = std::vector<SqlValue>;

// A value as a field of `kind` holds it: anything of another type, an
// empty text or blob, or a number out of the kind's range reads as blank.
SqlValue normalizedValue(FieldKind kind, SqlValue value);
// The same in place, keeping the value's storage.
void normalize(FieldKind kind, SqlValue &value);
// Makes `value` blank (NULL), keeping its storage.
void blankValue(SqlValue &value);

// The values of record `id`, nothing when there is no such record. When
// the read transaction goes on in a held snapshot older than a change of
// the record, they are read in the newest snapshot (TableDatabase::
// readInNewest), and both throw OlderSnapshotHit when that cannot be done.
std::optional<Values> readRecord(Connection &db, const Catalog &catalog, int64_t id);
// The same into `values` (resized to the field count, its storage reused);
// false, leaving `values` as it was, when there is no such record.
bool readRecordInto(Connection &db, const Catalog &catalog, int64_t id, Values &values);
bool recordExists(Connection &db, int64_t id);
// Stores a new record and gives its id.
int64_t insertRecord(Connection &db, const Catalog &catalog, const std::string &physicalKey,
                     const Values &values);
// A record as te_records holds it: its physical key and its values as
// stored (by field, from index 0).
struct StoredRecord {
  std::string seq;
  Values values;
};
// Record `id` as stored (its values not normalized); nothing when there is
// no such record.
std::optional<StoredRecord> storedRecord(Connection &db, const Catalog &catalog, int64_t id);
// True when `values` give a keyed table's record another key than the one
// `record` stores.
bool keyChanges(const Catalog &catalog, const StoredRecord &record, const Values &values);
// Changes record `id`, stored as `record`, to `values`, except the fields
// marked in `kept` (by field, from index 0; shorter or empty: none), which
// keep what they hold; `record` becomes the record as stored now. Only the
// fields whose values change are written. Gives their field numbers.
std::vector<int> updateRecord(Connection &db, int64_t id, StoredRecord &record,
                              const Values &values, const std::vector<bool> &kept = {});
void deleteRecord(Connection &db, int64_t id);
// True when a record other than `except` has the key fields of `values`.
bool keyTaken(Connection &db, const Catalog &catalog, const Values &values,
              std::optional<int64_t> except);
// True when two records share the first keyCount fields.
bool duplicateKeys(Connection &db, int keyCount);

}  // namespace te
