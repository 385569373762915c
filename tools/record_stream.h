// record_stream.h: the records of an open table in its open order,
// streamed from one scan of the engine (te_records_scan) instead of one
// engine read per record; the values are those the engine's record reads
// give.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine_session.h"
#include "field_values.h"
#include "table_description.h"

namespace zamtab {

using RecordVisit = std::function<void(int32_t, const std::vector<FieldValue> &)>;

// Calls `visit` with each record's number and field values (as
// readFieldValues gives them for `catalog`'s fields), from record `from`
// (1 = the first) for up to `count` records (negative: to the end), all
// from one consistent snapshot of the committed records. Throws ToolError
// naming the table when the engine refuses, and passes on what `visit`
// throws.
void streamRecords(const OpenTable &table, const TableCatalog &catalog, int32_t from, int32_t count,
                   const RecordVisit &visit);

}  // namespace zamtab
