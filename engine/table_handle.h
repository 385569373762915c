// table_handle.h: the engine's open objects: table handles with their
// position, record buffers, record lock entries and blobs.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalog.h"
#include "lock_registry.h"
#include "lock_signal.h"
#include "record_order.h"
#include "table_store.h"

namespace te {

// Where a table handle stands. On a record it keeps the record's id and its
// position in the open order, so next and previous still move from where a
// record stood after another session deleted it.
struct Position {
  enum class State : uint8_t { BeforeFirst, OnRecord, AfterLast };
  State state = State::BeforeFirst;
  int64_t id = 0;
  Tuple tuple;

  static Position beforeFirst() { return Position{}; }
  static Position afterLast() { return Position{State::AfterLast, 0, {}}; }
  static Position on(int64_t id, Tuple tuple) {
    return Position{State::OnRecord, id, std::move(tuple)};
  }
  // On a record found in the handle's open order.
  static Position on(Located found) { return on(found.id, std::move(found.position)); }
  bool onRecord() const { return state == State::OnRecord; }
};

// The last record lock refused to a table handle: the record, the
// session whose lock refused it, when, the place in the record's line of
// waiters it holds (lock_signal.h; none without a signal page), and
// whether the handle has waited in the line since.
struct RecordRefusal {
  int64_t record = 0;
  int64_t holder = 0;
  std::chrono::steady_clock::time_point at;
  std::optional<int64_t> ticket;
  bool waited = false;
};

struct TableHandle {
  uint16_t number = 0;
  std::shared_ptr<TableStore> store;
  RecordOrder order;  // the open order
  Position position;
  // The record number last reported for the current record (0: none), for
  // goto-number's same-record rule.
  int32_t reportedNumber = 0;
  // The change counter and this session's own writes when the handle last
  // took note of the table's changes.
  int64_t seenChanges = 0;
  int64_t ownWritesSeen = 0;
  std::array<int32_t, 5> tableLocks{};  // counts by lock type 1..4
  // Until the handle is granted a record lock, or its next table-lock
  // request comes too late to be a retry.
  std::optional<RecordRefusal> refusal;
  // The handle's place in the refused record's line once its retry has
  // waited its turn, until the retry's record lock is granted or refused
  // (or the retry ends otherwise): later waiters let it go first.
  std::unique_ptr<LockSignal::Waiter> linePlace;

  const Catalog &catalog() const { return *store->catalog; }
  Connection &db() const { return store->db(); }
  HandleKey key(int64_t token) const { return HandleKey{token, number}; }
};

struct RecordBuffer {
  uint16_t table = 0;
  std::shared_ptr<const Catalog> catalog;
  std::vector<SqlValue> values;  // by field, from index 0; NULL is blank
  std::vector<uint16_t> blobs;   // by field: the blob open on it, 0 none
  // By field: true for a memo field nobody has set (written or dropped)
  // since the buffer was opened or emptied; a replace keeps the stored
  // value of such a field.
  std::vector<bool> untouchedMemos;
};

struct RecordLockEntry {
  uint16_t table = 0;
  int64_t recordId = 0;
  // The lock ended with the server connection it was held through (a
  // server restart, a network failure): the entry stays, so the handle's
  // next use of it is told, until released or its table handle closes.
  bool lost = false;
};

struct Blob {
  uint16_t buffer = 0;
  int16_t field = 0;
  bool writing = false;
  std::string bytes;
};

}  // namespace te
