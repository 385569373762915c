// positioning.h: the current record of a table handle, shared by moves,
// searches, reads, writes and record locks.
#pragma once

#include <cstdint>
#include <optional>

#include "table_handle.h"

namespace te {

// The result for "no current record": 105 when the table is empty, else 101.
int16_t noCurrentRecord(Connection &db);
// The position of record `id` in the handle's open order; nothing when the
// record is gone.
std::optional<Position> positionIn(const TableHandle &handle, int64_t id);
// The current record as it is now: 0 with its id; 101 or 105 when there is
// none; 50 when another session deleted it.
int16_t currentRecord(const TableHandle &handle, int64_t &id);
// The record number of `at` (a record that exists now) in the handle's
// open order: its rank, capped at INT32_MAX. Call inside a transaction.
int32_t recordNumberOf(const TableHandle &handle, const Located &at);
// Makes `position`, a record that has the number `number` now (or a
// position on no record, number 0), the handle's current one: 36 with that
// number goes back to that record later.
void makeCurrent(TableHandle &handle, Position position, int32_t number);
// The same for the record `at` (its position copied into the handle's,
// whose storage is reused).
void makeCurrent(TableHandle &handle, const Located &at, int32_t number);

}  // namespace te
