// lock_registry.h: who has a table open and which locks they hold, kept in
// the table's own database file so that every process sees the same.
//
//   te_sessions(token, client, exclusive, since)       one row per session
//                                                     that has the table open
//   te_table_locks(token, handle, type, count, since)  counted table locks
//   te_record_locks(token, handle, lockid, record_id, since)
//
// A lock belongs to a table handle: (token, handle). `since` is the unix
// time the lock was taken. Rows of sessions that are not alive (LiveFile)
// count for nothing anywhere and are deleted by write transactions that
// come across them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "live_file.h"
#include "sqlite_util.h"
#include "tabengine.h"

namespace te {

// One table handle of one session.
struct HandleKey {
  int64_t token = 0;
  int64_t handle = 0;
};

constexpr unsigned lockBit(int type) {
  return 1u << type;
}

// What a request asks for: it decides whom the request lets pass while
// they wait (see lock_wait.h).
enum class Request : uint8_t { Read, Write, RecordLock, TableLock };

// Which locks of other handles stand in a request's way: the table lock
// types (lockBit(type)) and whether any record lock does; and what the
// request is (for a table lock, its type).
struct LockRule {
  unsigned tableTypes = 0;
  bool recordLocks = false;
  Request request = Request::Read;
  int lockType = 0;
};

// Reading waits for another handle's full lock; writing for another
// handle's full, write or guard lock; locking a record for a full or write
// lock.
inline constexpr LockRule kReadRule{lockBit(TE_LOCK_FULL), false, Request::Read};
inline constexpr LockRule kWriteRule{
    lockBit(TE_LOCK_FULL) | lockBit(TE_LOCK_WRITE) | lockBit(TE_LOCK_GUARD), false, Request::Write};
inline constexpr LockRule kRecordLockRule{lockBit(TE_LOCK_FULL) | lockBit(TE_LOCK_WRITE), false,
                                          Request::RecordLock};
// What a table lock of `type` (TE_LOCK_FULL..TE_LOCK_PREVENT_FULL) must not
// meet held by another handle.
LockRule tableLockRule(int type);

// Creates the registry's tables in a new table's database.
void createRegistrySchema(Connection &db);
// Throws SqlError when a registry table or column is missing.
void checkRegistryColumns(Connection &db);
// Deletes every row of the registry (a copy starts with nobody in it).
void clearRegistry(Connection &db);
// Seconds since 1970 as the registry records them.
double unixTime();

// The registry of one table, seen from one session (ownToken, always
// alive) through one connection, inside the caller's transaction.
class LockRegistry {
 public:
  LockRegistry(Connection &db, const LiveFile &live, int64_t ownToken)
      : db_(db), live_(live), own_(ownToken) {}

  bool alive(int64_t token) const;
  // The table's liveness file as this session holds it open.
  const LiveFile &liveFile() const { return live_; }
  // The client name of a live session whose lock, taken through another
  // handle than `me`, stands in the way of `rule`; nothing when none does.
  std::optional<std::string> blockingHolder(const HandleKey &me, const LockRule &rule);
  // The client name of a live session holding record `recordId` locked
  // through another handle than `me`.
  std::optional<std::string> recordHolder(const HandleKey &me, int64_t recordId);
  // Deletes every row of sessions that are not alive (write transaction).
  void purgeDead();
  // True when a live session (this one included) has the table open.
  bool anySessionOpen();
  // True when another live session has the table open and either it or
  // this session (exclusive) uses tables exclusively.
  bool sharingConflict(bool exclusive);
  void registerSession(const std::string &client, bool exclusive);
  // Deletes this session's row and every lock it holds on the table.
  void unregisterSession();

  void addTableLock(const HandleKey &me, int type);
  // Takes one count off the handle's lock of `type`; the row goes at 0.
  void releaseTableLock(const HandleKey &me, int type);
  void addRecordLock(const HandleKey &me, uint16_t lockId, int64_t recordId);
  void releaseRecordLock(const HandleKey &me, uint16_t lockId);
  // Deletes every lock on a record that is being deleted.
  void dropRecordLocksOn(int64_t recordId);
  // Deletes every table and record lock of the handle.
  void releaseHandle(const HandleKey &me);
  // The client name of session `token` ("" when it has no row).
  std::string clientOf(int64_t token);

 private:
  std::optional<std::string> firstLiveHolder(const std::string &sql, const HandleKey &me,
                                             unsigned typeMask);
  void purge(int64_t token);
  Connection &db_;
  const LiveFile &live_;
  int64_t own_;
};

}  // namespace te
