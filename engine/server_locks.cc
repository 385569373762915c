// server_locks.cc: table and record locks as advisory locks on the server,
// checked between a session's own handles in memory.
#include "server_locks.h"

#include <sqlite3.h>

#include <algorithm>
#include <limits>

#include "result_codes.h"
#include "server_lock_keys.h"
#include "server_lock_schema.h"
#include "server_sql.h"

namespace te {

namespace {

// Each granted advisory lock on one span of keys, with the session that holds it. PostgreSQL
// splits a bigint key into its upper half (classid) and lower half (objid) and marks that form
// with objsubid 1, so the key is put together again by the shift. The left join keeps a lock whose
// process has no row in te_lock_clients: it comes back with token 0 and an empty client.
constexpr const char *kReport = R"sql(
SELECT (l.classid::bigint << 32) | l.objid::bigint, l.mode = 'ExclusiveLock', l.pid,
       coalesce(c.token, 0), coalesce(c.client, '')
FROM pg_locks l LEFT JOIN tabengine.te_lock_clients c ON c.pid = l.pid
WHERE l.locktype = 'advisory' AND l.objsubid = 1 AND l.granted
  AND l.database = (SELECT oid FROM pg_database WHERE datname = current_database())
  AND ((l.classid::bigint << 32) | l.objid::bigint) BETWEEN ?::bigint AND ?::bigint
ORDER BY 1, 4
)sql";

bool validType(int type) {
  return type >= TE_LOCK_FULL && type <= TE_LOCK_PREVENT_FULL;
}

// The lock requests cast their waits to the server's integer, which a larger number would fail, so
// the wait is held to 0 .. 2147483647: -5 ms goes as 0, and 3000000000 ms as 2147483647.
int64_t milliseconds(std::chrono::milliseconds wait) {
  return std::clamp<int64_t>(wait.count(), 0, std::numeric_limits<int32_t>::max());
}

}  // namespace

ServerLocks::ServerLocks(TableDatabase &db, int32_t table, std::string client, Waits waits)
    : db_(&db), table_(table), client_(std::move(client)), waits_(waits) {}

// The server takes the keys in the order of this list, and every type starts with Full, then
// Write, then Gate where it uses them. release() gets the same list computed again from the type,
// so a change here alters both taking and letting go. Two guards share all their keys and coexist;
// a write lock wants Write exclusive and so meets a guard, which has it shared.
std::vector<ServerLocks::Key> ServerLocks::tableLockKeys(int type) const {
  const int64_t full = tableSlotKey(table_, TableSlot::Full);
  const int64_t write = tableSlotKey(table_, TableSlot::Write);
  const int64_t gate = tableSlotKey(table_, TableSlot::Gate);
  const Key mark{typeMarkKey(table_, type), false};
  switch (type) {
    case TE_LOCK_FULL:
      return {{full, true}, mark, {tableSlotKey(table_, TableSlot::Reads), true}};
    case TE_LOCK_WRITE:
      return {{full, false}, {write, true}, mark, {tableSlotKey(table_, TableSlot::Writes), true}};
    case TE_LOCK_GUARD:
      return {{full, false}, {write, false}, {gate, false}, mark};
    // What is left stops a full lock only: the shared Full key keeps out the exclusive one, while
    // nothing here meets a write lock, a guard or a write.
    default:
      return {{full, false}, mark};
  }
}

// The shared Full and Write keys make a record lock and another session's full or write lock
// exclude each other. The record's own key must stay last, as lockRecord() splits it off with
// back() to have it tried instead of waited for.
std::vector<ServerLocks::Key> ServerLocks::recordLockKeys(int64_t record) const {
  return {{tableSlotKey(table_, TableSlot::Full), false},
          {tableSlotKey(table_, TableSlot::Write), false},
          {recordKey(table_, record), true}};
}

// Advisory locks of one session never conflict with each other, so the server would grant a second
// handle of this session what the first one should stop. This check in memory has to come before
// each request for that reason. An entry may remain with all its counts at 0, hence the test of
// the counts and not of the entry's presence.
bool ServerLocks::othersInTheWay(int64_t handle, const LockRule &rule) const {
  for (const auto &[other, locks] : handles_) {
    if (other == handle) continue;
    for (int type = TE_LOCK_FULL; type <= TE_LOCK_PREVENT_FULL; ++type)
      if (locks.tableLocks[static_cast<size_t>(type)] > 0 && (rule.tableTypes & lockBit(type)))
        return true;
    if (rule.recordLocks && !locks.records.empty()) return true;
  }
  return false;
}

bool ServerLocks::othersHoldRecord(int64_t handle, int64_t record) const {
  for (const auto &[other, locks] : handles_)
    if (other != handle && locks.records.count(record)) return true;
  return false;
}

// An empty name leaves the holder noted earlier in place.
int16_t ServerLocks::refusal(int16_t code, std::string holder) {
  if (!holder.empty()) holder_ = std::move(holder);
  return code;
}

ServerLocks::Outcome ServerLocks::take(const std::vector<Key> &keys, bool xact,
                                       std::optional<Key> tryKey, bool gateWait,
                                       std::optional<std::chrono::milliseconds> wait) {
  // The server holds a key once per mode for the session: send only what
  // it does not hold yet (for a transaction lock, a session lock of the
  // same or a stronger mode does as well).
  std::vector<Key> missing;
  for (const Key &key : keys) {
    auto count = [&](bool exclusive) {
      auto found = held_.find(Key{key.key, exclusive});
      return found == held_.end() ? 0 : found->second;
    };
    // A read under the session's own full lock is covered, for example: it wants Reads shared and
    // the session has it exclusive. A session lock must still ask for its own mode, because
    // release() lets go of each mode by its own count, and the shared lock would be gone as soon
    // as the exclusive one was released.
    bool covered = count(key.exclusive) > 0 || (xact && !key.exclusive && count(true) > 0);
    if (!covered) missing.push_back(key);
  }
  if (missing.empty() && !tryKey) return {};
  std::vector<int64_t> numbers;
  std::vector<bool> exclusive;
  for (const Key &key : missing) {
    numbers.push_back(key.key);
    exclusive.push_back(key.exclusive);
  }
  Query query(*db_, kTakeLocks);
  query.bindText(1, serverArray(numbers))
      .bindText(2, serverArray(exclusive))
      .bindInteger(3, milliseconds(wait.value_or(waits_.lock)))
      .bindInteger(4, xact)
      .bindInteger(6, tryKey && tryKey->exclusive)
      .bindInteger(8, milliseconds(waits_.busy));
  // Without a key to try, te_lock_take_v4 skips its last loop; without a gate, it counts writes
  // that stand in the way as a lock.
  if (tryKey) query.bindInteger(5, tryKey->key);
  if (gateWait) query.bindInteger(7, tableSlotKey(table_, TableSlot::Gate));
  if (!query.next()) throw SqlError(SQLITE_ERROR, "the server's lock request gave no answer");
  return {static_cast<int>(query.integer(0)), query.text(1)};
}

// On success each key's count goes up, also for keys the session already had and take() did not
// send, so held_ counts the users of a key that the server holds once. On a refusal the server has
// released what the request took, and held_ stays as it was. Code 2 can only concern tryKey, which
// is a record's key; code 3 means that only passing obstacles remained, so no holder is noted.
int16_t ServerLocks::takeSessionLocks(const std::vector<Key> &keys, std::optional<Key> tryKey) {
  Outcome outcome = take(keys, false, tryKey, true);
  switch (outcome.code) {
    case 0:
      for (const Key &key : keys) ++held_[key];
      if (tryKey) ++held_[*tryKey];
      return kOk;
    case 2:
      return refusal(kRecordLocked, std::move(outcome.holder));
    case 3:
      return kTableBusy;
    default:
      return refusal(kTableLocked, std::move(outcome.holder));
  }
}

// Each entry of `keys` takes off one count, and a key goes to the server only when its count
// reaches 0. With records 7 and 8 locked, Full shared stands at 2: unlocking 7 brings it to 1 and
// sends only the key of record 7. Keys that held_ does not know are passed over.
void ServerLocks::release(const std::vector<Key> &keys) {
  std::vector<int64_t> exclusive, shared;
  for (const Key &key : keys) {
    auto found = held_.find(key);
    if (found == held_.end()) continue;
    if (--found->second > 0) continue;
    held_.erase(found);
    (key.exclusive ? exclusive : shared).push_back(key.key);
  }
  if (exclusive.empty() && shared.empty()) return;
  Query(*db_, kReleaseLocks)
      .bindText(1, serverArray(exclusive))
      .bindText(2, serverArray(shared))
      .run();
}

void ServerLocks::awaitRefusedRecord(int64_t handle) {
  auto found = refusals_.find(handle);
  if (found == refusals_.end()) return;
  const Refusal refused = found->second;
  // The refusal is used up before the checks below, so one refusal causes one wait at most. With a
  // lock wait of 5 s and a line wait of 300 ms, a table lock asked for 2 s after the refusal waits
  // up to 300 ms here, and one asked for after 6 s does not wait.
  refusals_.erase(found);
  // A request long after the refusal is no retry of it; and a session that
  // holds locks on the table may be the very one the holder waits for.
  if (std::chrono::steady_clock::now() >= refused.at + waits_.lock || !held_.empty()) return;
  // The record's key shared is granted once no session holds the record
  // locked (exclusive). It is taken as a transaction lock outside any
  // transaction, so the server lets go of it as the request's statement
  // ends: no lock request ever meets it. A wait that runs out is no
  // failure: the request goes ahead as usual. While the connection has a
  // transaction open (a write batch's, a held read's) it does not wait,
  // as the lock would last as long as that transaction.
  if (db_->transactionOpen()) return;
  take({{recordKey(table_, refused.record), false}}, true, std::nullopt, false,
       std::min(waits_.line, waits_.lock));
}

// The type is checked first because it indexes the handle's counts. A conflict inside the session
// names the session's own client as holder. The handle's count rises only after the server has
// granted the keys, so a refusal or an exception leaves nothing to undo.
int16_t ServerLocks::lockTable(int64_t handle, int type) {
  if (!validType(type)) return kInvalidLockCode;
  awaitRefusedRecord(handle);
  if (othersInTheWay(handle, tableLockRule(type))) return refusal(kTableLocked, client_);
  if (int16_t code = takeSessionLocks(tableLockKeys(type), std::nullopt)) return code;
  ++handles_[handle].tableLocks[static_cast<size_t>(type)];
  return kOk;
}

int16_t ServerLocks::unlockTable(int64_t handle, int type) {
  if (!validType(type)) return kInvalidLockCode;
  auto found = handles_.find(handle);
  if (found == handles_.end() || found->second.tableLocks[static_cast<size_t>(type)] == 0)
    return kInvalidUnlock;
  --found->second.tableLocks[static_cast<size_t>(type)];
  release(tableLockKeys(type));
  return kOk;
}

int16_t ServerLocks::lockRecord(int64_t handle, int64_t record) {
  refusals_.erase(handle);
  // Locking a record again is not counted: one unlockRecord() ends the lock however often it was
  // asked for.
  if (holdsRecord(handle, record)) return kOk;
  if (othersInTheWay(handle, kRecordLockRule)) return refusal(kTableLocked, client_);
  if (othersHoldRecord(handle, record)) return refusal(kRecordLocked, client_);
  std::vector<Key> keys = recordLockKeys(record);
  const Key recordLock = keys.back();
  keys.pop_back();
  // Full and Write are waited for, the record's key is only tried. A refusal by another session's
  // record lock is remembered for awaitRefusedRecord(); one by a handle of this session, returned
  // above, is not.
  if (int16_t code = takeSessionLocks(keys, recordLock)) {
    if (code == kRecordLocked)
      refusals_[handle] = Refusal{record, std::chrono::steady_clock::now()};
    return code;
  }
  handles_[handle].records.insert(record);
  return kOk;
}

int16_t ServerLocks::unlockRecord(int64_t handle, int64_t record) {
  auto found = handles_.find(handle);
  if (found == handles_.end() || !found->second.records.erase(record)) return kInvalidLockHandle;
  release(recordLockKeys(record));
  return kOk;
}

// Keys are listed once per count, so that release() takes off exactly what the handle added. Two
// write locks and one record give 4 + 4 + 3 = 11 entries, with Full shared among them three times.
std::vector<ServerLocks::Key> ServerLocks::keysOfHandle(const HandleLocks &locks) const {
  std::vector<Key> keys;
  for (int type = TE_LOCK_FULL; type <= TE_LOCK_PREVENT_FULL; ++type)
    for (int32_t n = 0; n < locks.tableLocks[static_cast<size_t>(type)]; ++n)
      for (const Key &key : tableLockKeys(type)) keys.push_back(key);
  for (int64_t record : locks.records)
    for (const Key &key : recordLockKeys(record)) keys.push_back(key);
  return keys;
}

void ServerLocks::releaseHandle(int64_t handle) {
  refusals_.erase(handle);
  auto found = handles_.find(handle);
  if (found == handles_.end()) return;
  // The keys are collected before the erase, which destroys the locks they are computed from.
  std::vector<Key> keys = keysOfHandle(found->second);
  handles_.erase(found);
  release(keys);
}

void ServerLocks::releaseAll() {
  std::vector<Key> keys;
  for (const auto &[handle, locks] : handles_)
    for (const Key &key : keysOfHandle(locks)) keys.push_back(key);
  handles_.clear();
  refusals_.clear();
  release(keys);
}

// With `waiting` false, kOk may come before the server has answered: a full lock then shows as
// ReadGateClosed, and the caller runs the read again with `waiting` true.
int16_t ServerLocks::beginRead(int64_t handle, bool waiting) {
  if (othersInTheWay(handle, kReadRule)) return refusal(kTableLocked, client_);
  if (!waiting && db_->tryReadGate(tableSlotKey(table_, TableSlot::Reads))) return kOk;
  // No gate is passed, since a write has Reads only shared and so never stops a read.
  Outcome outcome =
      take({{tableSlotKey(table_, TableSlot::Reads), false}}, true, std::nullopt, false);
  return outcome.code == 0 ? kOk : refusal(kTableLocked, std::move(outcome.holder));
}

// Reads shared meets a full lock, Writes shared a write lock, and Gate exclusive meets guards and
// other writes, which makes the table's writes run one at a time.
std::vector<ServerLocks::Key> ServerLocks::writeKeys() const {
  return {{tableSlotKey(table_, TableSlot::Reads), false},
          {tableSlotKey(table_, TableSlot::Writes), false},
          {tableSlotKey(table_, TableSlot::Gate), true}};
}

void ServerLocks::takeForWriteLater(const std::vector<Key> &keys, std::optional<Key> tryKey,
                                    bool gateWait) {
  std::vector<int64_t> numbers;
  std::vector<bool> exclusive;
  for (const Key &key : keys) {
    numbers.push_back(key.key);
    exclusive.push_back(key.exclusive);
  }
  // kWriteLocks has no flag for transaction locks, so from the fourth parameter on its numbers are
  // one lower than those of kTakeLocks in take().
  Query query(*db_, kWriteLocks);
  query.bindText(1, serverArray(numbers))
      .bindText(2, serverArray(exclusive))
      .bindInteger(3, milliseconds(waits_.lock))
      .bindInteger(5, tryKey && tryKey->exclusive)
      .bindInteger(7, milliseconds(waits_.busy));
  if (tryKey) query.bindInteger(4, tryKey->key);
  if (gateWait) query.bindInteger(6, tableSlotKey(table_, TableSlot::Gate));
  query.runLater();
}

int16_t ServerLocks::noteRefusal(const SqlError &refused) {
  const int16_t code = refused.result();
  if (code == kRecordLocked || code == kTableLocked) return refusal(code, refused.holder());
  return code;
}

// Sends the request held back by a ...Later call, unless `early` refused
// it already, and gives its result.
int16_t ServerLocks::settled(int16_t early) {
  if (early != kOk) return early;
  try {
    db_->runHeldNow();
  } catch (const SqlError &failure) {
    if (!failure.lockRefusal()) throw;
    return noteRefusal(failure);
  }
  return kOk;
}

int16_t ServerLocks::beginWrite(int64_t handle) {
  return settled(beginWriteLater(handle));
}

int16_t ServerLocks::changeRecord(int64_t handle, int64_t record) {
  return settled(changeRecordLater(handle, record));
}

// kOk says only that no other handle of this session is in the way. The server's refusal arrives
// as an SqlError from a later statement or the commit, for noteRefusal() to turn into a code.
int16_t ServerLocks::beginWriteLater(int64_t handle) {
  if (othersInTheWay(handle, kWriteRule)) return refusal(kTableLocked, client_);
  takeForWriteLater(writeKeys(), std::nullopt, true);
  db_->writeLocksAsked();
  return kOk;
}

int16_t ServerLocks::changeRecordLater(int64_t handle, int64_t record) {
  // The handle's own lock keeps every other session's lock off the record.
  if (holdsRecord(handle, record)) return kOk;
  if (othersHoldRecord(handle, record)) return refusal(kRecordLocked, client_);
  // beginWriteLater() has asked for the table's keys already, so only the record's key is tried.
  // Shared, it is refused by another session's record lock but not by another write, and it keeps
  // new record locks off until the transaction ends.
  takeForWriteLater({}, Key{recordKey(table_, record), false}, false);
  return kOk;
}

void ServerLocks::endWrite(bool committed) {
  std::vector<int64_t> deleted;
  // The list is emptied whatever the outcome, so deletions that were rolled back neither cost
  // their records the locks nor carry over into the next write.
  deleted.swap(deleted_);
  if (!committed) return;
  std::vector<Key> keys;
  for (int64_t record : deleted)
    for (auto &[handle, locks] : handles_)
      if (locks.records.erase(record))
        for (const Key &key : recordLockKeys(record)) keys.push_back(key);
  release(keys);
}

int32_t ServerLocks::tableLockCount(int64_t handle, int type) const {
  auto found = handles_.find(handle);
  if (found == handles_.end() || !validType(type)) return 0;
  return found->second.tableLocks[static_cast<size_t>(type)];
}

bool ServerLocks::holdsRecord(int64_t handle, int64_t record) const {
  auto found = handles_.find(handle);
  return found != handles_.end() && found->second.records.count(record) > 0;
}

std::vector<ServerHeldLock> ServerLocks::locksAsTheyStand() const {
  Query rows(*db_, kReport);
  // The range starts at the first type mark, which leaves out Full, Write and Gate, and ends at
  // the table's last record slot.
  rows.bindInteger(1, typeMarkKey(table_, TE_LOCK_FULL))
      .bindInteger(2, serverLockKey(table_, kSlotSpan - 1));
  std::vector<ServerHeldLock> locks;
  while (rows.next()) {
    const int64_t slot = rows.integer(0) - serverLockKey(table_, 0);
    const bool exclusive = rows.integer(1) != 0;
    ServerHeldLock lock;
    lock.recordLock = slot >= kRecordSlots;
    const int64_t type = slot - static_cast<int64_t>(TableSlot::TypeMarks);
    // This drops the slots between the type marks and the records, such as Reads, Writes and Open.
    // A session holds a mark once however many of its handles have that type, so it gives one
    // entry per type.
    if (!lock.recordLock && (type < TE_LOCK_FULL || type > TE_LOCK_PREVENT_FULL)) continue;
    // A record's shared holders are writes under way, not locks.
    if (lock.recordLock && !exclusive) continue;
    // Slot 58 is record 58 - 16 = 42. For an id that recordKey() folded, the folded number is
    // reported.
    if (lock.recordLock)
      lock.record = slot - kRecordSlots;
    else
      lock.type = static_cast<int>(type);
    lock.pid = static_cast<int>(rows.integer(2));
    lock.token = rows.integer(3);
    lock.client = rows.text(4);
    locks.push_back(std::move(lock));
  }
  return locks;
}

}  // namespace te
