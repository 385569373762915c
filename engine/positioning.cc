// positioning.cc: the current record, and the moves (36-40) and record
// number (55) of a table handle in its open order.
#include "positioning.h"

#include <functional>

#include "engine_error.h"
#include "lock_wait.h"
#include "read_cache.h"
#include "record_io.h"
#include "session.h"
#include "tabengine.h"

namespace te {

int16_t noCurrentRecord(Connection &db) {
  return hasRecords(db) ? kEndOfTable : kEmptyTable;
}

std::optional<Position> positionIn(const TableHandle &handle, int64_t id) {
  std::optional<Tuple> tuple = handle.order.positionOf(handle.db(), id);
  if (!tuple) return std::nullopt;
  return Position::on(id, std::move(*tuple));
}

int16_t currentRecord(const TableHandle &handle, int64_t &id) {
  if (!handle.position.onRecord()) return noCurrentRecord(handle.db());
  if (!recordExists(handle.db(), handle.position.id)) return kRecordDeleted;
  id = handle.position.id;
  return kOk;
}

int32_t recordNumberOf(const TableHandle &handle, const Located &at) {
  int64_t rank = handle.order.rankOf(handle.db(), at);
  return static_cast<int32_t>(rank > INT32_MAX ? INT32_MAX : rank);
}

void makeCurrent(TableHandle &handle, Position position, int32_t number) {
  handle.position = std::move(position);
  handle.reportedNumber = number;
}

void makeCurrent(TableHandle &handle, const Located &at, int32_t number) {
  handle.position.state = Position::State::OnRecord;
  handle.position.id = at.id;
  handle.position.tuple = at.position;
  handle.reportedNumber = number;
}

namespace {

// Where a move lands and the record number it has there.
struct Landing {
  Position position;
  int32_t number = 0;
  bool numberIsRank = true;  // false: goto-number's same record, kept by number
  bool rankCounted = false;  // the number came from the counted index
  bool noted = false;        // the cache has what the read found (readRun)
  // The landing's values of landingColumns(), when read with it.
  std::vector<SqlValue> stored{};
  // Or the remembered record it lands on (a move answered from the cache),
  // which the handle's position copies without a Position of its own.
  const Located *remembered = nullptr;
};

using MoveStep = std::function<int16_t(TableHandle &, Landing &)>;
// A move answered from the cache: nothing when what it needs is not
// remembered.
using CachedStep = std::function<std::optional<int16_t>(TableHandle &, Landing &)>;

int32_t clamped(int64_t value) {
  return static_cast<int32_t>(value > INT32_MAX ? INT32_MAX : value);
}

// A next (`ahead`) or a previous from the current record that reads the
// `window` records past its landing in the same statement: 101 or 102
// when there is no record past it.
int16_t moveReadingRun(TableHandle &handle, bool ahead, size_t window, Landing &landing,
                       Gathered &found) {
  int64_t rank = 0;
  const Located *at = readRun(handle, handle.position.tuple, ahead, window, rank, found);
  if (!at) return ahead ? kEndOfTable : kStartOfTable;
  landing.position = Position::on(*at);
  landing.number = clamped(rank);
  landing.rankCounted = true;
  landing.noted = true;
  return kOk;
}

// Runs a move under the read lock rule (from the cache while nobody has
// committed to the table) and makes its landing current when it succeeds.
// A move that finds nothing on an empty table gives 105. `window`: the
// records after or before the landing are read for the cache too.
enum class Window : uint8_t { None, Ahead, Behind };
int16_t runMove(uint16_t tableHandle, const CachedStep &cached, const MoveStep &step,
                Window window = Window::None) {
  return guarded([&]() -> int16_t {
    Session &s = startedSession();
    TableHandle &handle = te::tableHandle(s, tableHandle);
    Landing landing;
    int16_t code = runReadIfRemembered(
        s, handle,
        [&] {
          Landing probe;  // the cache's answer is only looked at
          return cached(handle, probe).has_value();
        },
        [&] { return cached(handle, landing); },
        [&](Gathered &found) -> int16_t {
          landing = Landing{};
          size_t size =
              window != Window::None && handle.position.onRecord() ? runWindow(handle) : 0;
          int16_t result =
              size > 0 ? moveReadingRun(handle, window == Window::Ahead, size, landing, found)
                       : step(handle, landing);
          if (result != kOk) return !hasRecords(handle.db()) ? kEmptyTable : result;
          if (landing.noted || !landing.numberIsRank || landing.number == INT32_MAX) return kOk;
          Located at{landing.position.id, landing.position.tuple};
          gatherLanding(handle, at, landing.number, found, !landing.rankCounted,
                        landing.stored.empty() ? nullptr : &landing.stored);
          if (window != Window::None)
            gatherWindow(handle, at, landing.number, window == Window::Ahead, found);
          return kOk;
        },
        Snapshot::ValuesChecked);
    if (code != kOk) return code;
    if (landing.remembered)
      makeCurrent(handle, *landing.remembered, landing.number);
    else
      makeCurrent(handle, std::move(landing.position), landing.number);
    return kOk;
  });
}

// The landing of a move to rank `rank` from what the cache remembers: the
// record count `count` and the record `at` there. The record, or
// `noneCode` when the count says there is none (105 on an empty table);
// nothing when not remembered.
std::optional<int16_t> rememberedLanding(std::optional<int64_t> count, int64_t rank,
                                         const Located *at, int32_t number, Landing &landing,
                                         int16_t noneCode) {
  if (!count) return std::nullopt;
  if (*count == 0) return kEmptyTable;
  if (rank < 1 || rank > *count) return noneCode;
  if (!at) return std::nullopt;
  landing.remembered = at;
  landing.number = number;
  return kOk;
}

// The cache's answer for a move to rank `rank` (rememberedLanding).
std::optional<int16_t> cachedLanding(const TableHandle &handle, int64_t rank, int32_t number,
                                     Landing &landing, int16_t noneCode) {
  const ReadCache &cache = handle.store->readCache();
  return rememberedLanding(cache.count(), rank, cache.atRank(handle.order, rank), number, landing,
                           noneCode);
}

// The cache's answer for a next (`step` 1) or a previous (-1) from the
// current record (rememberedLanding), with one lookup of each record.
std::optional<int16_t> cachedStep(const TableHandle &handle, int64_t step, Landing &landing,
                                  int16_t noneCode) {
  if (!handle.position.onRecord()) return std::nullopt;
  const ReadCache &cache = handle.store->readCache();
  ReadCache::Neighbour near = cache.neighbour(handle.order, handle.position.id, step);
  if (!near.rank) return std::nullopt;
  const int64_t rank = *near.rank + step;
  return rememberedLanding(cache.count(), rank, near.at, clamped(rank), landing, noneCode);
}

// The rank of the current record as the cache remembers it.
std::optional<int64_t> cachedRank(const TableHandle &handle) {
  if (!handle.position.onRecord()) return std::nullopt;
  return handle.store->readCache().rankOf(handle.order, handle.position.id);
}

// Lands on the record found, whose number is known to be `number`;
// `noneCode` when nothing was found.
int16_t landAt(std::optional<Located> found, int32_t number, Landing &landing, int16_t noneCode) {
  if (!found) return noneCode;
  landing = Landing{Position::on(std::move(*found)), number};
  return kOk;
}

// Lands on the record found, numbered by its rank now; `noneCode` when
// nothing was found.
int16_t landOn(const TableHandle &handle, std::optional<Located> found, Landing &landing,
               int16_t noneCode) {
  if (!found) return noneCode;
  int32_t number = recordNumberOf(handle, *found);
  landAt(std::move(found), number, landing, noneCode);
  landing.rankCounted = true;
  return kOk;
}

int32_t clampedCount(Connection &db) {
  return clamped(countRecords(db));
}

}  // namespace

}  // namespace te

using namespace te;

extern "C" {

int16_t te_goto_first(uint16_t tableHandle) {
  return runMove(
      tableHandle,
      [](TableHandle &handle, Landing &landing) {
        return cachedLanding(handle, 1, 1, landing, kEmptyTable);
      },
      [](TableHandle &handle, Landing &landing) {
        return landAt(handle.order.first(handle.db()), 1, landing, kEmptyTable);
      });
}

int16_t te_goto_last(uint16_t tableHandle) {
  return runMove(
      tableHandle,
      [](TableHandle &handle, Landing &landing) -> std::optional<int16_t> {
        std::optional<int64_t> count = handle.store->readCache().count();
        if (!count) return std::nullopt;
        return cachedLanding(handle, *count, clamped(*count), landing, kEmptyTable);
      },
      [](TableHandle &handle, Landing &landing) {
        return landAt(handle.order.last(handle.db()), clampedCount(handle.db()), landing,
                      kEmptyTable);
      });
}

int16_t te_goto_next(uint16_t tableHandle) {
  return runMove(
      tableHandle,
      [](TableHandle &handle, Landing &landing) -> std::optional<int16_t> {
        if (handle.position.state == Position::State::BeforeFirst)
          return cachedLanding(handle, 1, 1, landing, kEndOfTable);
        return cachedStep(handle, 1, landing, kEndOfTable);
      },
      [](TableHandle &handle, Landing &landing) -> int16_t {
        switch (handle.position.state) {
          case Position::State::BeforeFirst:
            return landAt(handle.order.first(handle.db()), 1, landing, kEndOfTable);
          case Position::State::OnRecord:
            return landOn(handle, handle.order.after(handle.db(), handle.position.tuple), landing,
                          kEndOfTable);
          case Position::State::AfterLast:
            break;
        }
        return kEndOfTable;
      },
      Window::Ahead);
}

int16_t te_goto_prev(uint16_t tableHandle) {
  return runMove(
      tableHandle,
      [](TableHandle &handle, Landing &landing) -> std::optional<int16_t> {
        return cachedStep(handle, -1, landing, kStartOfTable);
      },
      [](TableHandle &handle, Landing &landing) -> int16_t {
        switch (handle.position.state) {
          case Position::State::BeforeFirst:
            break;
          case Position::State::OnRecord:
            return landOn(handle, handle.order.before(handle.db(), handle.position.tuple), landing,
                          kStartOfTable);
          case Position::State::AfterLast:
            return landAt(handle.order.last(handle.db()), clampedCount(handle.db()), landing,
                          kStartOfTable);
        }
        return kStartOfTable;
      },
      Window::Behind);
}

int16_t te_goto_number(uint16_t tableHandle, int32_t number) {
  auto sameRecord = [number](const TableHandle &handle) {
    return handle.reportedNumber > 0 && number == handle.reportedNumber &&
           handle.position.onRecord();
  };
  return runMove(
      tableHandle,
      [&](TableHandle &handle, Landing &landing) -> std::optional<int16_t> {
        if (!sameRecord(handle)) return cachedLanding(handle, number, number, landing, kOutOfRange);
        if (!cachedRank(handle)) return std::nullopt;
        landing = Landing{handle.position, number};
        return kOk;
      },
      [&](TableHandle &handle, Landing &landing) -> int16_t {
        if (sameRecord(handle)) {
          std::optional<Tuple> now = handle.order.positionOf(handle.db(), handle.position.id);
          if (!now) return kRecordDeleted;
          landAt(Located{handle.position.id, std::move(*now)}, number, landing, kRecordDeleted);
          landing.numberIsRank = false;
          return kOk;
        }
        // A rank the counted index gave needs no second look at it; the
        // record's values come with its position.
        bool counted = false;
        std::optional<OrderedRow> row =
            handle.order.rowAtRank(handle.db(), number, landingColumns(handle.catalog()), &counted);
        if (!row) return kOutOfRange;
        landAt(std::move(row->at), number, landing, kOutOfRange);
        landing.rankCounted = counted;
        landing.stored = std::move(row->extra);
        return kOk;
      });
}

int16_t te_record_number(uint16_t tableHandle, int32_t *number) {
  return guarded([&]() -> int16_t {
    Session &s = startedSession();
    TableHandle &handle = te::tableHandle(s, tableHandle);
    if (!number) return kInvalidArgument;
    Position position;
    bool moved = false;  // from the file: the record's position now is `position`
    int32_t rank = 0;
    int16_t code = runRead(
        s, handle,
        [&]() -> std::optional<int16_t> {
          std::optional<int64_t> known = cachedRank(handle);
          if (!known) return std::nullopt;
          rank = clamped(*known);
          return kOk;
        },
        [&](Gathered &found) -> int16_t {
          int64_t id = 0;
          if (int16_t problem = currentRecord(handle, id)) return problem;
          std::optional<Position> now = positionIn(handle, id);
          if (!now) return kRecordDeleted;
          position = std::move(*now);
          moved = true;
          Located at{id, position.tuple};
          int64_t exact = handle.order.rankOf(handle.db(), at);
          rank = clamped(exact);
          gatherLanding(handle, at, exact, found);
          return kOk;
        },
        Snapshot::ValuesChecked);
    if (code != kOk) return code;
    if (moved)
      makeCurrent(handle, std::move(position), rank);
    else
      handle.reportedNumber = rank;  // the remembered record is the current one
    *number = rank;
    return kOk;
  });
}

}  // extern "C"
