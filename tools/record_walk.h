// record_walk.h: visits records of an open table in its open order, from
// record number `from` on, at most `count` of them.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine_session.h"
#include "field_values.h"

namespace zamtab {

// Calls `visit` with each record's number and field values (read by
// `types`), from record `from` (1 = the first) for up to `count` records
// (negative: to the end). Throws ToolError when the engine refuses.
void walkRecords(const OpenTable &table, const std::vector<FieldType> &types, int32_t from,
                 int32_t count,
                 const std::function<void(int32_t, const std::vector<FieldValue> &)> &visit);

}  // namespace zamtab
