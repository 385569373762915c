// lock_registry.h: who has a table open and which locks they hold.
//
// Sessions that have the table open are kept in the table's own database
// file, which changes only as sessions open and close the table:
//
//   te_sessions(token, client, exclusive, since)       one row per session
//
// Table and record locks are kept in the lock table of NAME.lck
// (lock_table.h), where taking and releasing one costs no SQLite
// transaction. The te_table_locks and te_record_locks tables of the file
// are no longer used (tables of older builds keep them; new ones have them
// empty, so that either build opens the other's files).
//
// A lock belongs to a table handle: (token, handle). Rows and locks of
// sessions that are not alive (LiveFile) count for nothing anywhere; write
// transactions that come across rows delete them, and lock table sections
// free the locks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "live_file.h"
#include "lock_rules.h"
#include "sqlite_util.h"
#include "tabengine.h"

namespace te {

// Creates the registry's tables in a new table's database.
void createRegistrySchema(Connection &db);
// Throws SqlError when a registry table or column is missing.
void checkRegistryColumns(Connection &db);
// Deletes every row of the registry (a copy starts with nobody in it).
void clearRegistry(Connection &db);
// Seconds since 1970 as the registry records them.
double unixTime();

// The registry of one table, seen from one session (ownToken, always
// alive) through one connection, inside the caller's transaction for what
// it reads or writes in the file. What it does in the lock table waits for
// the table's mutex for the lock table's wait at most; it never touches the
// file meanwhile.
class LockRegistry {
 public:
  LockRegistry(Connection &db, const LiveFile &live, int64_t ownToken)
      : db_(db), live_(live), own_(ownToken) {}

  bool alive(int64_t token) const;
  // The table's liveness file as this session holds it open.
  const LiveFile &liveFile() const { return live_; }
  // The table's lock table. Throws EngineError when it cannot be mapped
  // (the result for the failure: 41 on a full disk, say).
  LockTable &lockTable() const;
  // The client name of a live session whose lock, taken through another
  // handle than `me`, stands in the way of `rule`; nothing when none does.
  // The name of the session holding the lock table's mutex when it cannot
  // be had.
  std::optional<std::string> blockingHolder(const HandleKey &me, const LockRule &rule);
  // For this session's write under way on the table: the client name of a
  // live session holding record `recordId` locked through another handle
  // than `me`; when none does, the record is marked as changed by the
  // write (lock_table.h), so that no lock on it is granted until the write
  // has ended. When the mutex cannot be had the record counts as locked by
  // the session holding it.
  std::optional<std::string> recordHolder(const HandleKey &me, int64_t recordId);
  // Deletes every row of sessions that are not alive (write transaction),
  // and frees their locks.
  void purgeDead();
  // True when a live session (this one included) has the table open.
  bool anySessionOpen();
  // True when another live session has the table open and either it or
  // this session (exclusive) uses tables exclusively.
  bool sharingConflict(bool exclusive);
  void registerSession(const std::string &client, bool exclusive);
  // Deletes this session's row and releases every lock it holds on the
  // table.
  void unregisterSession();

  // For the write under way: every lock on record `recordId`, which it
  // deletes, ends when it commits.
  void dropRecordLocksOn(int64_t recordId);
  // Releases every table and record lock of the handle.
  void releaseHandle(const HandleKey &me);
  // The client name of session `token` ("" when it has no row).
  std::string clientOf(int64_t token);
  // The client to name for session `token` in the way: its client name,
  // else that of another live session with the table open (one of them
  // stands in the way); never empty.
  std::string holderName(int64_t token);

 private:
  std::optional<std::string> nameOf(std::optional<int64_t> token);
  void purge(int64_t token);
  Connection &db_;
  const LiveFile &live_;
  int64_t own_;
};

}  // namespace te
