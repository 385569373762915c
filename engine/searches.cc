// searches.cc: searching by the primary key's leading fields (46) and by
// one field's value (47), in the handle's open order.
#include <functional>

#include "engine_error.h"
#include "lock_wait.h"
#include "positioning.h"
#include "read_cache.h"
#include "record_buffer.h"
#include "tabengine.h"

using namespace te;

namespace {

// The record a closest-mode search stands on when nothing matches: found
// in an order of its own, so only its id counts.
using Closest = std::function<std::optional<Located>(const TableHandle &)>;

// The first record past `sought` in `order`, or else the last one.
std::optional<Located> firstPastOrLast(const TableHandle &handle, const RecordOrder &order,
                                       const Tuple &sought) {
  if (auto found = order.after(handle.db(), sought)) return found;
  return order.last(handle.db());
}

// Finds the first match (modes 0 and 2) or the next match after the current
// record (mode 1; the first when there is none: right after open, or after
// the last record was deleted) in the open order. In mode 2 without a match
// the `closest` record becomes current with 89. Not found: 89, current
// unchanged; empty table 105. The record it lands on keeps its number now
// for 36. `snapshot`: ValuesChecked only when every field of `filter` is
// one that an order goes by (a value-only change never alters it).
int16_t runSearch(Session &s, TableHandle &handle, int16_t mode, const Filter &filter,
                  const Closest &closest, Snapshot snapshot) {
  Position found;
  int32_t number = 0;
  bool moved = false;
  const std::vector<std::string> &fields = landingColumns(handle.catalog());
  auto search = [&](Gathered &landed) -> int16_t {
    Connection &db = handle.db();
    // The match comes with its fields, which the record read after the
    // search then finds remembered.
    std::optional<OrderedRow> match =
        mode == TE_SEARCH_NEXT && handle.position.onRecord()
            ? handle.order.rowAfter(db, handle.position.tuple, filter, fields)
            : handle.order.firstRow(db, filter, fields);
    int16_t result = kOk;
    if (!match) {
      if (!hasRecords(db)) return kEmptyTable;
      if (mode != TE_SEARCH_CLOSEST) return kRecordNotFound;
      std::optional<Located> near = closest(handle);
      std::optional<Position> position = near ? positionIn(handle, near->id) : std::nullopt;
      if (!position) return kRecordNotFound;
      match = OrderedRow{Located{position->id, std::move(position->tuple)}, {}};
      result = kRecordNotFound;
    }
    number = recordNumberOf(handle, match->at);
    if (result == kOk && number < INT32_MAX)
      gatherLanding(handle, match->at, number, landed, false, &match->extra);
    found = Position::on(std::move(match->at));
    moved = true;
    return result;
  };
  // Nothing remembered finds a match: no look at the change counter first
  // (on the server a round trip), the read brings the cache up to date.
  int16_t code = readFromFile(s, handle, search, snapshot);
  if (moved) makeCurrent(handle, std::move(found), number);
  return code;
}

bool validMode(int16_t mode) {
  return mode >= TE_SEARCH_FIRST && mode <= TE_SEARCH_CLOSEST;
}

}  // namespace

extern "C" {

int16_t te_search_key(uint16_t tableHandle, uint16_t recordHandle, int16_t fieldCount,
                      int16_t mode) {
  return guarded([&]() -> int16_t {
    Session &s = startedSession();
    TableHandle &handle = te::tableHandle(s, tableHandle);
    RecordBuffer &buffer = fittingBuffer(s, recordHandle, handle);
    const Catalog &catalog = handle.catalog();
    if (!catalog.keyed()) return kTableNotIndexed;
    if (fieldCount < 1 || fieldCount > catalog.keyCount) return kOutOfRange;
    if (!validMode(mode)) return kInvalidArgument;
    Filter filter;
    filter.reserve(static_cast<size_t>(fieldCount));
    for (int no = 1; no <= fieldCount; ++no)
      filter.push_back(Equality{Catalog::column(no), buffer.values[static_cast<size_t>(no - 1)]});
    // Only a closest-mode search that finds no match needs the key order.
    return runSearch(
        s, handle, mode, filter,
        [&](const TableHandle &h) {
          Tuple sought;
          for (const Equality &equality : filter) sought.push_back(equality.value);
          return firstPastOrLast(h, RecordOrder(catalog.primaryOrder()), sought);
        },
        Snapshot::ValuesChecked);
  });
}

int16_t te_search_field(uint16_t tableHandle, uint16_t recordHandle, int16_t field, int16_t mode) {
  return guarded([&]() -> int16_t {
    Session &s = startedSession();
    TableHandle &handle = te::tableHandle(s, tableHandle);
    RecordBuffer &buffer = fittingBuffer(s, recordHandle, handle);
    const Catalog &catalog = handle.catalog();
    if (!catalog.validField(field)) return kInvalidFieldHandle;
    if (catalog.field(field).type.kind == FieldKind::Memo) return kCannotSearchBlob;
    if (!validMode(mode)) return kInvalidArgument;
    const SqlValue &value = buffer.values[static_cast<size_t>(field - 1)];
    std::vector<OrderColumn> byValue{OrderColumn{Catalog::column(field)}};
    for (const OrderColumn &column : handle.order.columns()) byValue.push_back(column);
    RecordOrder valueOrder(std::move(byValue));
    return runSearch(
        s, handle, mode, {Equality{Catalog::column(field), value}},
        [&](const TableHandle &h) { return firstPastOrLast(h, valueOrder, {value}); },
        catalog.ordersBy(field) ? Snapshot::ValuesChecked : Snapshot::Newest);
  });
}

}  // extern "C"
