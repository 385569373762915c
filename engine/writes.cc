// writes.cc: adding (16), inserting (17), replacing (18) and deleting (41)
// records, and making changes durable (63). Each write is one transaction
// under the write lock rule; the record written becomes current.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "commit_notes.h"
#include "engine_error.h"
#include "lock_wait.h"
#include "physical_order.h"
#include "positioning.h"
#include "record_buffer.h"
#include "record_change_locks.h"
#include "record_io.h"
#include "tabengine.h"
#include "table_meta.h"
#include "write_batch.h"

using namespace te;

namespace {

using WriteBody = std::function<int16_t(TableHandle &, Position &)>;

// Runs a write on the handle's table and makes the record it lands on
// current when it succeeds.
int16_t runWrite(Session &s, TableHandle &handle, const WriteBody &body) {
  Position landing;
  int16_t code =
      runUnderLocks(s, handle, TxKind::Write, kWriteRule, [&] { return body(handle, landing); });
  if (code != kOk) return code;
  handle.position = std::move(landing);
  handle.reportedNumber = 0;
  handle.store->noteOwnWrite();
  return kOk;
}

// The physical key for a record inserted before the current one: before
// its key (which a deleted record's position still holds, as the last
// value of an unkeyed table's orders); appended when there is no current
// record.
std::string insertionKey(const TableHandle &handle) {
  const Tuple &tuple = handle.position.tuple;
  if (!handle.position.onRecord() || tuple.empty() || tuple.back().type != SqlValue::Type::Blob)
    return appendKey(handle.db());
  return keyBefore(handle.db(), tuple.back().bytes);
}

// Adds the buffer's values as a new record: by key on a keyed table (97 for
// a key in use), else appended or, when `beforeCurrent`, inserted before
// the current record.
int16_t addRecord(uint16_t tableHandle, uint16_t recordHandle, bool beforeCurrent) {
  return guarded([&]() -> int16_t {
    Session &s = startedSession();
    TableHandle &handle = te::tableHandle(s, tableHandle);
    RecordBuffer &buffer = fittingBuffer(s, recordHandle, handle);
    // The add's one change to the table is the INSERT of the record.
    OneStatementWrite oneStatement(handle.db());
    return runWrite(s, handle, [&](TableHandle &h, Position &landing) -> int16_t {
      const Catalog &catalog = h.catalog();
      if (catalog.keyed() && keyTaken(h.db(), catalog, buffer.values, std::nullopt))
        return kKeyViolation;
      std::string key = catalog.keyed() ? keyAfterLast(h.db())
                        : beforeCurrent ? insertionKey(h)
                                        : appendKey(h.db());
      int64_t id = insertRecord(h.db(), catalog, key, buffer.values);
      countChange(h.db());
      landing = Position::on(id, h.order.positionFrom(id, key, buffer.values));
      return kOk;
    });
  });
}

// The current record when this handle may change it: 0 with its id, the
// current record's problem (101, 105, 50), or what claiming it for the
// change gives (record_change_locks.h: 9 when another handle holds it
// locked, the holder noted).
int16_t changeableRecord(Session &s, TableHandle &handle, int64_t &id) {
  if (int16_t problem = currentRecord(handle, id)) return problem;
  return claimRecordForChange(s, handle, id);
}

}  // namespace

extern "C" {

int16_t te_record_add(uint16_t tableHandle, uint16_t recordHandle) {
  return addRecord(tableHandle, recordHandle, false);
}

int16_t te_record_insert(uint16_t tableHandle, uint16_t recordHandle) {
  return addRecord(tableHandle, recordHandle, true);
}

int16_t te_record_replace(uint16_t tableHandle, uint16_t recordHandle) {
  return guarded([&]() -> int16_t {
    Session &s = startedSession();
    TableHandle &handle = te::tableHandle(s, tableHandle);
    RecordBuffer &buffer = fittingBuffer(s, recordHandle, handle);
    return runWrite(s, handle, [&](TableHandle &h, Position &landing) -> int16_t {
      int64_t id = 0;
      if (int16_t problem = changeableRecord(s, h, id)) return problem;
      const Catalog &catalog = h.catalog();
      std::optional<StoredRecord> stored = storedRecord(h.db(), catalog, id);
      if (!stored) return kRecordDeleted;
      // The record's own key is no other record's: only a new one is checked.
      if (keyChanges(catalog, *stored, buffer.values) &&
          keyTaken(h.db(), catalog, buffer.values, id))
        return kKeyViolation;
      const int64_t rowsBefore = CommitNotes::rowsChanged(h.db().raw());
      std::vector<int> fields =
          updateRecord(h.db(), id, *stored, buffer.values, buffer.untouchedMemos);
      countChange(h.db());
      // Readers beside may keep all but this record when no order moved.
      if (std::none_of(fields.begin(), fields.end(), [&](int no) { return catalog.ordersBy(no); }))
        h.store->noteValuesChanged(id, rowsBefore);
      landing = Position::on(id, h.order.positionFrom(id, stored->seq, stored->values));
      return kOk;
    });
  });
}

int16_t te_record_delete(uint16_t tableHandle) {
  return guarded([&]() -> int16_t {
    Session &s = startedSession();
    TableHandle &handle = te::tableHandle(s, tableHandle);
    int64_t deleted = 0;
    int16_t code = runWrite(s, handle, [&](TableHandle &h, Position &landing) -> int16_t {
      if (int16_t problem = changeableRecord(s, h, deleted)) return problem;
      Tuple stoodAt = positionIn(h, deleted).value_or(h.position).tuple;
      deleteRecord(h.db(), deleted);
      dropLocksOfDeleted(h, deleted);
      countChange(h.db());
      std::optional<Located> next = h.order.after(h.db(), stoodAt);
      landing = next ? Position::on(std::move(*next)) : Position::afterLast();
      return kOk;
    });
    if (code == kOk)
      for (uint16_t lock : s.locks.numbersWhere([&](const RecordLockEntry &entry) {
             return entry.table == tableHandle && entry.recordId == deleted;
           }))
        s.locks.remove(lock);
    return code;
  });
}

int16_t te_save(void) {
  return guarded([&]() -> int16_t {
    Session &s = startedSession();
    for (const std::shared_ptr<TableStore> &store : s.stores.openStores()) {
      if (store->onServer()) continue;  // the server made each commit durable
      // Copy what the log holds into the table where no reader prevents it,
      // then make the log itself durable: a synced log is replayed after a
      // power loss.
      store->endHeldSnapshot();
      sqlite3_wal_checkpoint_v2(store->db().raw(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr,
                                nullptr);
      int fd = ::open(store->paths().wal().c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      int synced = ::fsync(fd);
      ::close(fd);
      if (synced != 0) return kSystemError;
    }
    return kOk;
  });
}

}  // extern "C"
