// positioning.cc: the current record, and the moves (36-40) and record
// number (55) of a table handle in its open order.
#include "positioning.h"

#include <functional>

#include "engine_error.h"
#include "lock_wait.h"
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

namespace {

// Where a move lands and the record number it has there.
struct Landing {
  Position position;
  int32_t number = 0;
};

using MoveStep = std::function<int16_t(TableHandle &, Landing &)>;

// Runs a move under the read lock rule and makes its landing current when
// it succeeds. A move that finds nothing on an empty table gives 105.
int16_t runMove(uint16_t tableHandle, const MoveStep &step) {
  return guarded([&]() -> int16_t {
    Session &s = startedSession();
    TableHandle &handle = te::tableHandle(s, tableHandle);
    Landing landing;
    int16_t code = runUnderLocks(s, handle, TxKind::Read, kReadRule, [&]() -> int16_t {
      int16_t result = step(handle, landing);
      return result != kOk && !hasRecords(handle.db()) ? kEmptyTable : result;
    });
    if (code != kOk) return code;
    makeCurrent(handle, std::move(landing.position), landing.number);
    return kOk;
  });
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
  return landAt(std::move(found), number, landing, noneCode);
}

int32_t clampedCount(Connection &db) {
  int64_t count = countRecords(db);
  return static_cast<int32_t>(count > INT32_MAX ? INT32_MAX : count);
}

}  // namespace

}  // namespace te

using namespace te;

extern "C" {

int16_t te_goto_first(uint16_t tableHandle) {
  return runMove(tableHandle, [](TableHandle &handle, Landing &landing) {
    return landAt(handle.order.first(handle.db()), 1, landing, kEmptyTable);
  });
}

int16_t te_goto_last(uint16_t tableHandle) {
  return runMove(tableHandle, [](TableHandle &handle, Landing &landing) {
    return landAt(handle.order.last(handle.db()), clampedCount(handle.db()), landing, kEmptyTable);
  });
}

int16_t te_goto_next(uint16_t tableHandle) {
  return runMove(tableHandle, [](TableHandle &handle, Landing &landing) -> int16_t {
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
  });
}

int16_t te_goto_prev(uint16_t tableHandle) {
  return runMove(tableHandle, [](TableHandle &handle, Landing &landing) -> int16_t {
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
  });
}

int16_t te_goto_number(uint16_t tableHandle, int32_t number) {
  return runMove(tableHandle, [number](TableHandle &handle, Landing &landing) -> int16_t {
    bool sameRecord =
        handle.reportedNumber > 0 && number == handle.reportedNumber && handle.position.onRecord();
    if (sameRecord) {
      std::optional<Tuple> now = handle.order.positionOf(handle.db(), handle.position.id);
      if (!now) return kRecordDeleted;
      return landAt(Located{handle.position.id, std::move(*now)}, number, landing, kRecordDeleted);
    }
    return landAt(handle.order.atRank(handle.db(), number), number, landing, kOutOfRange);
  });
}

int16_t te_record_number(uint16_t tableHandle, int32_t *number) {
  return guarded([&]() -> int16_t {
    Session &s = startedSession();
    TableHandle &handle = te::tableHandle(s, tableHandle);
    if (!number) return kInvalidArgument;
    Position position;
    int32_t rank = 0;
    int16_t code = runUnderLocks(s, handle, TxKind::Read, kReadRule, [&]() -> int16_t {
      int64_t id = 0;
      if (int16_t problem = currentRecord(handle, id)) return problem;
      std::optional<Position> now = positionIn(handle, id);
      if (!now) return kRecordDeleted;
      position = std::move(*now);
      rank = recordNumberOf(handle, Located{id, position.tuple});
      return kOk;
    });
    if (code != kOk) return code;
    makeCurrent(handle, std::move(position), rank);
    *number = rank;
    return kOk;
  });
}

}  // extern "C"
