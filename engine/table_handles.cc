// table_handles.cc: opening and closing tables (8, 9), counting records
// (56) and telling other sessions' changes (73, 74).
#include <algorithm>
#include <chrono>
#include <cstdint>

#include "engine_error.h"
#include "lock_wait.h"
#include "record_order.h"
#include "server_session_rows.h"
#include "session.h"
#include "sql_view.h"
#include "stamp_file.h"
#include "tabengine.h"
#include "table_claim.h"
#include "table_meta.h"

namespace te {

namespace {

// 0 when the table's primary index stamp matches it (NAME.px beside a
// file, te_meta's row on the server); 8 or 7 as checkStamp gives them.
int16_t stampProblem(TableStore &store, const TableInfo &info) {
  if (store.onServer()) return checkStampRow(store.db(), info.identity, info.catalog);
  return checkStamp(store.db(), store.paths().px, info.identity, info.catalog);
}

// Enters the session's row in the store's table: on the server for
// reports (the Open key its store holds says the rest); for a file in the
// registry, once no live session's share mode stands in the way (10).
int16_t registerWithTable(Session &s, TableStore &store) {
  if (store.onServer()) {
    enterServerSession(store.db(), s.token, s.client, s.exclusive);
    return kOk;
  }
  LockRegistry registry = store.registry();
  registry.purgeDead();
  if (registry.sharingConflict(s.exclusive)) return kSharingViolation;
  registry.registerSession(s.client, s.exclusive);
  return kOk;
}

// Registers the session with the store's table (once per store) and fills
// a new handle opened on index `indexNo`, all in one write transaction, so
// the catalog and the stamp are read as no index change can alter them.
int16_t attachHandle(Session &s, TableStore &store, int16_t indexNo, TableHandle &handle) {
  Transaction tx(store.db(), TxKind::Write);
  TableInfo info = readTableInfo(store.db());
  std::optional<std::vector<OrderColumn>> order = info.catalog.openOrder(indexNo);
  if (!order) return kIndexNotFound;
  if (info.catalog.keyed())
    if (int16_t code = stampProblem(store, info)) return code;
  if (!store.registered()) {
    if (int16_t code = registerWithTable(s, store)) return code;
    refreshRecordsView(store.db(), info.catalog);  // tables made before the view existed
  }
  int64_t changes = readChangeCount(store.db());
  tx.commit();
  if (!store.catalog) {
    store.identity = info.identity;
    store.catalog = std::make_shared<const Catalog>(std::move(info.catalog));
  }
  store.markRegistered();
  handle.order = RecordOrder(std::move(*order));
  handle.seenChanges = changes;
  handle.ownWritesSeen = store.ownWrites();
  return kOk;
}

// The session's store of table `paths`, holding the session's share of the
// table's life-cycle lock (table_claim.h). A claim (a delete, rename or
// copy onto the table going on) is waited out within the lock wait, and
// the table's files are then taken as the claim left them: 120 when they
// are gone, 83 when claims keep the table for the whole lock wait. An open
// that loses a race to another session's open tries again within the lock
// wait.
int16_t enterStore(Session &s, const TablePaths &paths, std::shared_ptr<TableStore> &store) {
  auto deadline = std::chrono::steady_clock::now() + s.settings.lockWait;
  for (;;) {
    if (!isRegularFile(paths.db)) return kTableNotFound;
    OpeningShare opening;
    if (!opening.take(paths, deadline)) return kTableIsOpen;
    try {
      store = s.stores.acquire(paths, s.token, s.settings);
    } catch (const EngineError &error) {
      // Another session's first open of a file just put in place (10), or
      // a file replaced while this one opened it (5): try again.
      bool lostTheRace = error.code == kSharingViolation || error.code == kTableFileReplaced;
      if (!lostTheRace || std::chrono::steady_clock::now() >= deadline) throw;
      opening.pause(deadline);
      continue;
    }
    if (store->registered()) return kOk;
    if (enterTable(*store) == Entry::Entered) {
      waitForCommitsOn(s, *store);
      return kOk;
    }
    store.reset();
    if (std::chrono::steady_clock::now() >= deadline) return kTableIsOpen;
  }
}

// Gives `code` for an open that failed after enterStore: a store no handle
// of the session uses lets go of its share of the life-cycle lock.
int16_t leaveUnused(TableStore &store, int16_t code) {
  if (!store.registered()) leaveTable(store);
  return code;
}

}  // namespace

}  // namespace te

using namespace te;

extern "C" {

int16_t te_table_open(const char *name, uint16_t *tableHandle, int16_t indexNo,
                      int16_t /*saveEveryChange: every change is committed at once*/) {
  return guarded([&]() -> int16_t {
    Session &s = startedSession();
    std::shared_ptr<TableStore> store;
    if (s.settings.onServer()) {
      std::string table = serverTableName(name);
      if (!tableHandle) return kInvalidArgument;
      // The store holds the table's Open key (server_tables.h) as long as it lives.
      store = s.stores.acquireOnServer(table, s.token, s.settings, s.client, s.exclusive);
    } else {
      TablePaths paths = tablePaths(name);
      if (!tableHandle) return kInvalidArgument;
      if (int16_t code = enterStore(s, paths, store)) return code;
    }
    if (!s.numbers.available()) return leaveUnused(*store, kNoMoreTableHandles);
    auto handle = std::make_unique<TableHandle>();
    handle->store = store;
    if (int16_t code = attachHandle(s, *store, indexNo, *handle)) return leaveUnused(*store, code);
    TableHandle *stored = handle.get();
    stored->number = s.tables.add(std::move(handle));
    store->handleOpened();
    *tableHandle = stored->number;
    return kOk;
  });
}

int16_t te_table_close(uint16_t tableHandle) {
  return guarded([&]() -> int16_t {
    Session &s = startedSession();
    closeTable(s, tableHandle);
    return kOk;
  });
}

int16_t te_record_count(uint16_t tableHandle, int32_t *count) {
  return guarded([&]() -> int16_t {
    Session &s = startedSession();
    TableHandle &handle = te::tableHandle(s, tableHandle);
    if (!count) return kInvalidArgument;
    int64_t records = 0;
    int16_t code = runUnderLocks(s, handle, TxKind::Read, kReadRule, [&] {
      records = countRecords(handle.db());
      return kOk;
    });
    if (code == kOk) *count = static_cast<int32_t>(std::min<int64_t>(records, INT32_MAX));
    return code;
  });
}

int16_t te_table_changed(uint16_t tableHandle, int16_t *changed) {
  return guarded([&]() -> int16_t {
    Session &s = startedSession();
    TableHandle &handle = te::tableHandle(s, tableHandle);
    if (!changed) return kInvalidArgument;
    int64_t changes = changeCountOf(s, *handle.store);
    int64_t ownSince = handle.store->ownWrites() - handle.ownWritesSeen;
    *changed = changes - handle.seenChanges > ownSince ? 1 : 0;
    return kOk;
  });
}

int16_t te_table_refresh(uint16_t tableHandle) {
  return guarded([&]() -> int16_t {
    Session &s = startedSession();
    TableHandle &handle = te::tableHandle(s, tableHandle);
    handle.seenChanges = changeCountOf(s, *handle.store);
    handle.ownWritesSeen = handle.store->ownWrites();
    return kOk;
  });
}

}  // extern "C"
