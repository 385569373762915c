// server_reconnect.cc: connecting an open server table again after its
// connection was lost.
#include "server_reconnect.h"

#include "write_batch.h"

namespace te {

namespace {

// The numbers of the session's table handles on `store`.
std::vector<uint16_t> handlesOn(Session &s, const TableStore *store) {
  return s.tables.numbersWhere([&](const TableHandle &h) { return h.store.get() == store; });
}

// What the handles on `store` held through the lost connection is gone:
// their table lock counts end (a release gives 109) and their record lock
// entries are marked lost (a use gives 110).
void forgetLostLocks(Session &s, const std::vector<uint16_t> &handles) {
  for (uint16_t number : handles) {
    s.tables.find(number)->tableLocks = {};
    for (uint16_t lock :
         s.locks.numbersWhere([&](const RecordLockEntry &entry) { return entry.table == number; }))
      s.locks.find(lock)->lost = true;
  }
}

// The handle's lost record lock entries on record `id`.
std::vector<uint16_t> lostEntriesOn(const Session &s, uint16_t table, int64_t id) {
  return s.locks.numbersWhere([&](const RecordLockEntry &entry) {
    return entry.lost && entry.table == table && entry.recordId == id;
  });
}

}  // namespace

void reconnectIfLost(Session &s, TableHandle &handle) {
  TableStore &store = *handle.store;
  if (!store.onServer() || !store.connectionLost()) return;
  std::vector<uint16_t> handles = handlesOn(s, &store);
  // A batch's transaction ended with the connection: nothing of it was
  // committed, and its end must not commit what follows.
  for (uint16_t number : handles) abandonBatchOf(number);
  store.reconnectToServer(s.settings, s.client, s.exclusive);
  forgetLostLocks(s, handles);
}

bool lostLockOn(const Session &s, uint16_t table, int64_t id) {
  return !lostEntriesOn(s, table, id).empty();
}

void dropLostLocksOn(Session &s, uint16_t table, int64_t id) {
  for (uint16_t lock : lostEntriesOn(s, table, id)) s.locks.remove(lock);
}

}  // namespace te
