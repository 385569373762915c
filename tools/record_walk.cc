// record_walk.cc: visiting records in the open order.
#include "record_walk.h"

#include "tabengine.h"

namespace zamtab {

// Positions the table once, then repeats three steps: read the current record into the table's
// shared buffer, visit its decoded fields, move on.
void walkRecords(const OpenTable &table, const std::vector<FieldType> &types, int32_t from,
                 int32_t count,
                 const std::function<void(int32_t, const std::vector<FieldValue> &)> &visit) {
  const int32_t records = table.recordCount();
  // A start outside 1 to the record count visits nothing and raises no error.
  if (from < 1 || from > records || count == 0) return;
  checkEngine(te_goto_number(table.handle(), from), table.name());
  for (int32_t number = from, visited = 0; count < 0 || visited < count; ++number, ++visited) {
    checkEngine(te_record_get(table.handle(), table.buffer()), table.name());
    visit(number, readFieldValues(table.buffer(), types));
    const int16_t moved = te_goto_next(table.handle());
    // Tested before checkEngine because running out of records is a normal end.
    if (moved == TE_ERR_END_OF_TABLE) return;
    checkEngine(moved, table.name());
  }
}

}  // namespace zamtab
