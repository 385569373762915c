// record_stream.h: the records of a table in its primary order, streamed
// from the engine's scan of the table's `records` view (one read-only
// statement, te_sql_query) instead of one engine read per record; the
// values are those the engine's record reads give.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "field_values.h"
#include "table_description.h"

namespace zamtab {

using RecordVisit = std::function<void(int32_t, const std::vector<FieldValue> &)>;

// Calls `visit` with each record's number and field values (as
// readFieldValues gives them for `catalog`'s fields), from record `from`
// (1 = the first) for up to `count` records (negative: to the end), all
// from one consistent snapshot of the committed records. Needs a session;
// throws ToolError naming the table when the engine refuses, and passes
// on what `visit` throws.
void streamRecords(const std::string &table, const TableCatalog &catalog, int32_t from,
                   int32_t count, const RecordVisit &visit);

}  // namespace zamtab
