// physical_order.h: the physical order of a table's records.
//
// Every record has a `seq` key, a byte string compared as SQLite compares
// blobs. Appends take the next step of an 8-byte big-endian counter, past
// the last record's key and past that of every record appended before
// (from the record ids, which are never reused); an insert between two
// records takes a key between theirs, one byte longer when no room is
// left. So no record's key ever changes, and a position taken from a key
// stays valid for everyone.
#pragma once

#include <optional>
#include <string>

#include "sqlite_util.h"

namespace te {

// The key for a record appended after every other, past the key of every
// record appended before, deleted ones too (the order of an unkeyed table).
std::string appendKey(Connection &db);
// The key for a record appended after every record there is: for a keyed
// table, whose records are read in key order, so that where a deleted
// record stood in the physical order matters to nobody (it costs no look
// at the ids given).
std::string keyAfterLast(Connection &db);
// Notes that a record was given `key`: inside a write batch, where
// keyAfterLast then knows the last key without a look at the file.
void noteKeyGiven(Connection &db, const std::string &key);
// The key for a record inserted just before the record with key `next`.
std::string keyBefore(Connection &db, const std::string &next);
// The first key of an empty sequence, and the next key of an appending
// sequence after `last` (8 bytes while the counter has room, so appended
// keys stay short).
std::string firstKey();
std::string keyAfter(const std::string &last);
// A key strictly between `low` and `high` ("" is below every key; no high:
// above every key). Throws EngineError(126) when low is not below high.
std::string keyBetween(const std::string &low, const std::string *high);

}  // namespace te
