// table_store.h: one session's connection to one table.
//
// All handles a session opens on the same table file share one
// TableStore: one SQLite connection to NAME.db, the open liveness file
// NAME.lck with the session's byte locked, and the table's identity and
// catalog (which cannot change while the table is open, since index
// changes need a table no session has open). In the write-ahead log the
// connection keeps its read transaction open between operations while
// nobody commits to the table (held_snapshot.h).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "catalog.h"
#include "change_counter.h"
#include "commit_notes.h"
#include "engine_settings.h"
#include "held_snapshot.h"
#include "live_file.h"
#include "lock_registry.h"
#include "read_cache.h"
#include "server_changes.h"
#include "server_locks.h"
#include "sqlite_util.h"
#include "table_paths.h"

namespace te {

class TableStore {
 public:
  // Connects this session (token) to the table at `paths` (whose NAME.db
  // had the identity `key`): removes temporary files killed processes left,
  // opens NAME.db and checks that it is one of this engine's tables (6
  // otherwise), that it can be written (22) and that it is still the file
  // `key` (5); opens NAME.lck holding the token's byte (22 read-only, 41
  // full disk), refuses (10) when live sessions hold NAME.lck for another
  // NAME.db, sets the journal mode of `settings`, and claims the liveness
  // file when it is not the registered one (10 while live sessions hold
  // the registered one). Throws EngineError or SqlError.
  static std::shared_ptr<TableStore> open(const TablePaths &paths, const FileKey &key,
                                          int64_t token, const EngineSettings &settings);
  // Connects this session (token, client name `client`, share mode 1 when
  // `exclusive`) to the server table `name` (serverTableName) on the server
  // of `settings`: takes the table's Open key (10 when the session's share
  // mode and those of the sessions that have the table open do not go
  // together, for the whole lock wait), then finds the name in the catalog
  // again (120 when the table has gone meanwhile; a table put in its place
  // is the one opened), works in its schema, checks that it is one of this
  // engine's tables (6), enters the connection among the lock clients and
  // makes the table's ServerLocks. Throws EngineError or SqlError (126 when
  // the server cannot be reached).
  static std::shared_ptr<TableStore> openOnServer(const std::string &name, int64_t token,
                                                  const EngineSettings &settings,
                                                  const std::string &client, bool exclusive);

  // True when the connection to the server is lost (connectionLost);
  // never for a table file.
  bool connectionLost() const { return db_ && db_->connectionLost(); }
  // Connects to the server table again after its connection was lost: a
  // new connection holding the table's Open key (10 as for an open), in
  // its schema, among the lock clients, with the session's te_sessions
  // row when it had one, and new ServerLocks holding nothing (what the
  // session held went with the old connection). 98 when the server cannot
  // be reached; 120 when the name no longer gives this table and 81 when
  // its fields or indexes changed meanwhile (the table must be opened
  // again). A failure leaves the lost connection in place, so the next
  // call tries again. Throws EngineError or SqlError.
  void reconnectToServer(const EngineSettings &settings, const std::string &client, bool exclusive);

  // Closes the connection. When NAME.db has been replaced under it, first
  // copies the write-ahead log into the file this store opened and empties
  // it: SQLite keeps the log of a moved file, by its old name, where it
  // would be read into the file now under that name.
  ~TableStore();
  TableStore(const TableStore &) = delete;
  TableStore &operator=(const TableStore &) = delete;

  Connection &db() { return *db_; }
  const TablePaths &paths() const { return paths_; }
  const FileKey &key() const { return key_; }
  // True while NAME.db still names the file this store opened (a stat);
  // every write transaction's commit checks it. Always true on the server,
  // where nothing replaces a table that a session has open.
  bool fileStillNamed() const;
  // The table's number and name on the server (0 and "" for a table file).
  int32_t serverNumber() const { return serverNumber_; }
  const std::string &serverName() const { return serverName_; }
  // The registry as this session sees it through this connection.
  LockRegistry registry() { return LockRegistry(*db_, live_, token_); }

  std::string identity;
  std::shared_ptr<const Catalog> catalog;

  // The session's table handles on the table, counted as they open and
  // close; closing the last one ends the session's registration.
  void handleOpened() { ++handleCount_; }
  bool closingLastHandle() const { return handleCount_ == 1; }
  void handleClosed() {
    if (--handleCount_ == 0) registered_ = false;
  }
  // True once the session's te_sessions row is written (until its last
  // handle here closes).
  bool registered() const { return registered_; }
  void markRegistered() { registered_ = true; }
  // What this connection remembers of the table between operations
  // (read_cache.h), under the table's change counter, which every commit
  // through the connection moves.
  ReadCache &readCache() { return cache_; }
  // Ends the read transaction the connection holds between operations
  // (held_snapshot.h), if any: before what a held snapshot would stop, a
  // checkpoint say. Never throws.
  void endHeldSnapshot() noexcept {
    if (held_) held_->end();
  }
  // The table's locks on the PostgreSQL server (server_locks.h) when the
  // table lives on one; null for a table file, whose locks are in NAME.lck
  // (registry()). Owned by the store; it lives as long as the connection.
  ServerLocks *serverLocks() { return serverLocks_.get(); }
  bool onServer() const { return serverLocks_ != nullptr; }
  void setServerLocks(std::unique_ptr<ServerLocks> locks) { serverLocks_ = std::move(locks); }
  // The record writes this session made through the store.
  int64_t ownWrites() const { return ownWrites_; }
  void noteOwnWrite() { ++ownWrites_; }
  // Inside a write transaction: the statements since SQLite counted
  // `rowsBefore` changed rows changed only values of record `id` that no
  // order goes by, and counted one change of the table (commit_notes.h),
  // so other sessions' readers need to forget only that record.
  void noteValuesChanged(int64_t id, int64_t rowsBefore) {
    notes_.valuesChanged(db_->raw(), id, rowsBefore);
  }

 private:
  TableStore() = default;
  static int beforeCommit(void *store);
  static void afterCommit(void *store);
  static void afterServerCommit(void *store);
  // Has the read cache work on the server connection db_: under its data
  // version, forgotten at the session's own commits; nothing remembered.
  void cacheServerReads();
  static int committedToLog(void *store, sqlite3 *db, const char *name, int pages);
  // What opens the held snapshot's second connection (held_snapshot.h):
  // to the file at `paths`, with `settings`, while it is still the file
  // `store` has open.
  static HeldSnapshot::ConnectionOpener newestOpener(const TableStore &store,
                                                     const TablePaths &paths,
                                                     const EngineSettings &settings);
  TablePaths paths_;
  FileKey key_;
  int64_t token_ = 0;
  int handleCount_ = 0;
  bool registered_ = false;
  int64_t ownWrites_ = 0;
  int32_t serverNumber_ = 0;
  std::string serverName_;
  int checkpointPages_ = 1000;  // the log's size in pages that starts a checkpoint
  std::unique_ptr<Connection> db_;
  LiveFile live_;
  ChangeCounter changes_;
  // On the server, the table's data version in place of the file's counter.
  std::unique_ptr<ServerChanges> serverChanges_;
  CommitNotes notes_;  // what the open write transaction changed
  ReadCache cache_{changes_, false};
  // Where the cache is enabled: the read transaction kept open while
  // nobody commits. Ends before the connection closes.
  std::unique_ptr<HeldSnapshot> held_;
  // Declared after db_, so that it goes before the connection it uses.
  std::unique_ptr<ServerLocks> serverLocks_;
};

// Opens a connection to an existing table file for an operation by name
// (no liveness byte of its own). Throws SqlError.
std::unique_ptr<Connection> openTableFile(const TablePaths &paths, const EngineSettings &settings);

// The session's stores by file (by number on the server), shared by its
// handles and closed when the last of them lets go.
class StoreCache {
 public:
  // The session's store of the table at `paths`, opened when it has none.
  std::shared_ptr<TableStore> acquire(const TablePaths &paths, int64_t token,
                                      const EngineSettings &settings);
  // The session's store of server table `name`, opened (TableStore::
  // openOnServer) when it has none. A store that is open keeps its name,
  // since nothing renames a table that a session has open.
  std::shared_ptr<TableStore> acquireOnServer(const std::string &name, int64_t token,
                                              const EngineSettings &settings,
                                              const std::string &client, bool exclusive);
  // Every store that is open now.
  std::vector<std::shared_ptr<TableStore>> openStores() const;
  void clear() {
    stores_.clear();
    serverStores_.clear();
  }

 private:
  std::map<FileKey, std::weak_ptr<TableStore>> stores_;
  std::map<int32_t, std::weak_ptr<TableStore>> serverStores_;
};

}  // namespace te
