// table_store.cc: a session's connections to its tables.
#include "table_store.h"

#include "engine_error.h"
#include "live_identity.h"
#include "server_lock_schema.h"
#include "server_session_rows.h"
#include "server_tables.h"
#include "temporary_file.h"

namespace te {

namespace {
// A session's connection to a table keeps up to 8 MiB of pages, four
// times SQLite's default: at a million records every inner page of the
// records and of the indexes a search or a move goes through (some 1,800
// of 1 KiB) stays beside the leaves read last, so a lookup reads little
// more than its leaves from the file.
constexpr const char *kTablePageCache = "PRAGMA cache_size=-8192";

std::unique_ptr<Connection> connect(const TablePaths &paths, const EngineSettings &settings) {
  return SqliteDatabase::open(paths.sqlitePath(), false, settings.busyTimeoutMs);
}

// Asks for the journal of `settings`. When other connections stand in the
// way of a change of mode, the table keeps the mode it has.
void setJournalMode(Connection &db, const EngineSettings &settings) {
  try {
    db.firstText(settings.rollbackJournal ? "PRAGMA journal_mode=DELETE"
                                          : "PRAGMA journal_mode=WAL");
  } catch (const SqlError &error) {
    if (!error.busy()) throw;
  }
  std::string mode = db.firstText("PRAGMA journal_mode");
  db.execute(mode == "wal" ? "PRAGMA synchronous=NORMAL" : "PRAGMA synchronous=FULL");
}

// The log is copied into the table once it holds SQLite's default of
// 1,000 pages of 4 KiB, whatever the file's page size: smaller pages
// would otherwise make each checkpoint (and its syncs) come sooner.
int checkpointPages(Connection &db) {
  Query pageSize(db, "PRAGMA page_size");
  int64_t bytes = pageSize.next() ? pageSize.integer(0) : 0;
  return static_cast<int>(4096000 / (bytes > 0 ? bytes : 4096));
}

// True when the connection keeps the table in the write-ahead log, which
// needs every connection on one host: only then is the change counter's
// page shared by all of them.
bool inWriteAheadLog(Connection &db) {
  return db.firstText("PRAGMA journal_mode") == "wal";
}
}  // namespace

// The commit hook of a store's connection: turns the commit of every write
// transaction into a rollback once NAME.db no longer names the file the
// store opened, so nothing is written through a file that another one has
// replaced (SQLite finds the write-ahead log by name). A commit that goes
// ahead first notes what it changed in the change ring, moves the change
// counter to odd and forgets what the connection remembers.
int TableStore::beforeCommit(void *store) {
  auto *self = static_cast<TableStore *>(store);
  if (!self->fileStillNamed()) return 1;
  CommitChanges changes = self->notes_.take(self->db_->raw(), self->db_->rowsAtWriteBegin());
  changes.writer = self->token_;
  self->changes_.beforeCommit(changes);
  self->cache_.forget();
  return 0;
}

// After a commit: the change counter moves on to even. In the write-ahead
// log committedToLog has mostly done so already (then this does nothing);
// it stays for the rollback journal and for a write transaction that
// changed no page, whose commit calls no log hook.
void TableStore::afterCommit(void *store) {
  static_cast<TableStore *>(store)->changes_.afterCommit();
}

// After a write transaction's commit on the server: what the connection
// remembers may no longer hold.
void TableStore::afterServerCommit(void *store) {
  static_cast<TableStore *>(store)->cache_.forget();
}

// In the write-ahead log, SQLite calls this right after a commit has
// reached the log and its write lock is released, before the commit's
// statement returns: the change counter moves on to even here, so that it
// is odd only while the commit is written, not while the log is copied
// into the table after it. Then it copies the log once it holds the
// checkpoint's pages, as SQLite's own hook does.
int TableStore::committedToLog(void *store, sqlite3 *db, const char *name, int pages) {
  auto *self = static_cast<TableStore *>(store);
  self->changes_.afterCommit();
  if (pages >= self->checkpointPages_) sqlite3_wal_checkpoint(db, name);
  return SQLITE_OK;
}

std::unique_ptr<Connection> openTableFile(const TablePaths &paths, const EngineSettings &settings) {
  // Never open a file put in place under live sessions: SQLite would read
  // it through their write-ahead log, and a last connection's close would
  // copy that log into it.
  std::optional<FileKey> key = fileKey(paths.db);
  if (key && tableReplacedUnderSessions(LiveFile::open(paths.lck, false), *key)) fail(kTableIsOpen);
  return connect(paths, settings);
}

TableStore::~TableStore() {
  endHeldSnapshot();
  // Only a table file's connection has a log to copy (a server store that
  // failed to open has no server locks yet, but neither has it a file).
  if (db_ && db_->raw() && !fileStillNamed())
    sqlite3_wal_checkpoint_v2(db_->raw(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
}

bool TableStore::fileStillNamed() const {
  return serverNumber_ != 0 || fileKey(paths_.db) == key_;
}

HeldSnapshot::ConnectionOpener TableStore::newestOpener(const TableStore &store,
                                                        const TablePaths &paths,
                                                        const EngineSettings &settings) {
  return [&store, paths, settings]() -> std::unique_ptr<Connection> {
    try {
      std::unique_ptr<Connection> db = connect(paths, settings);
      // Only while NAME.db is still the file the store has open.
      if (!store.fileStillNamed()) return nullptr;
      return db;
    } catch (...) {
      return nullptr;
    }
  };
}

std::shared_ptr<TableStore> TableStore::open(const TablePaths &paths, const FileKey &key,
                                             int64_t token, const EngineSettings &settings) {
  std::shared_ptr<TableStore> store(new TableStore());
  store->paths_ = paths;
  store->key_ = key;
  store->token_ = token;
  removeDeadTemporaries(paths);
  // The liveness file first: a NAME.db put in place under live sessions is
  // refused before SQLite opens it (see openTableFile).
  store->live_ = LiveFile::open(paths.lck, true);
  if (!store->live_.isOpen()) fail(writeRefusal(errno));
  if (tableReplacedUnderSessions(store->live_, key)) fail(kSharingViolation);
  if (!store->live_.hold(token)) fail(kSystemError);
  store->changes_ = ChangeCounter::map(store->live_.descriptor());
  store->db_ = connect(paths, settings);
  sqlite3_commit_hook(store->db_->raw(), &TableStore::beforeCommit, store.get());
  store->db_->followCommits(&TableStore::afterCommit, store.get());
  {
    Transaction look(*store->db_, TxKind::Read);
    readTableInfo(*store->db_);
  }
  if (sqlite3_db_readonly(store->db_->raw(), "main") == 1) fail(kTableWriteProtected);
  if (!store->fileStillNamed()) fail(kTableFileReplaced);  // replaced while being opened
  setJournalMode(*store->db_, settings);
  store->db_->execute(kTablePageCache);
  bool shared = inWriteAheadLog(*store->db_);
  if (shared) {
    store->checkpointPages_ = checkpointPages(*store->db_);
    sqlite3_wal_hook(store->db_->raw(), &TableStore::committedToLog, store.get());
  }
  store->cache_ = ReadCache(store->changes_, shared, &store->live_);
  if (shared)
    store->held_ = std::make_unique<HeldSnapshot>(*store->db_, store->changes_,
                                                  newestOpener(*store, paths, settings));
  bool claim = false;
  {
    Transaction look(*store->db_, TxKind::Read);
    claim = livenessClaimNeeded(*store->db_, store->live_, key);
  }
  if (claim) {
    Transaction tx(*store->db_, TxKind::Write);
    claimLiveness(*store->db_, store->live_, key, token);
    tx.commit();
  }
  return store;
}

namespace {
// Takes the Open key of the table that the catalog names `name` as a
// session lock of the store's connection `db` (holdTableNamed): 10 when the
// sessions that have it open keep it for the whole lock wait, 83 when a
// change by name does.
int32_t holdOpenKeyOf(Connection &db, const std::string &name, const EngineSettings &settings,
                      bool exclusive) {
  OpenKeyHold hold{
      [&](int32_t number) { return takeOpenKey(db, number, exclusive, settings.lockWait); },
      [&](int32_t number) { releaseOpenKey(db, number, exclusive); }};
  int16_t code = kOk;
  std::optional<int32_t> number = holdTableNamed(db, name, hold, code);
  if (!number) fail(code);
  return *number;
}

// Makes `db`, which holds table `number`'s Open key, the session's
// connection to that table: works in its schema, checks that it is one of
// this engine's tables (6) and enters the lock clients. Gives the table's
// identity and catalog.
TableInfo joinServerTable(Connection &db, int32_t number, int64_t token,
                          const std::string &client) {
  useTableSchema(db, number, false);
  TableInfo info;
  {
    Transaction look(db, TxKind::Read);
    info = readTableInfo(db);
  }
  enterLockClient(db, token, client);
  return info;
}

std::unique_ptr<ServerLocks> serverLocksOn(Connection &db, int32_t number,
                                           const std::string &client,
                                           const EngineSettings &settings) {
  ServerLocks::Waits waits{settings.lockWait, std::chrono::milliseconds(settings.busyTimeoutMs),
                           settings.recordLineWait};
  return std::make_unique<ServerLocks>(db, number, client, waits);
}
}  // namespace

std::shared_ptr<TableStore> TableStore::openOnServer(const std::string &name, int64_t token,
                                                     const EngineSettings &settings,
                                                     const std::string &client, bool exclusive) {
  std::shared_ptr<TableStore> store(new TableStore());
  store->token_ = token;
  store->serverName_ = name;
  store->db_ = connectToServerCatalog(settings);
  Connection &db = *store->db_;
  int32_t number = holdOpenKeyOf(db, name, settings, exclusive);
  joinServerTable(db, number, token, client);
  store->serverNumber_ = number;
  store->setServerLocks(serverLocksOn(db, number, client, settings));
  store->cacheServerReads();
  return store;
}

void TableStore::reconnectToServer(const EngineSettings &settings, const std::string &client,
                                   bool exclusive) {
  std::unique_ptr<Connection> db;
  try {
    db = connectToServerCatalog(settings);
  } catch (const SqlError &) {
    fail(kNetworkLogin);
  }
  // The name must still give this table: while no connection held its
  // Open key, a delete, rename or copy onto the name may have come.
  if (holdOpenKeyOf(*db, serverName_, settings, exclusive) != serverNumber_) fail(kTableNotFound);
  TableInfo info = joinServerTable(*db, serverNumber_, token_, client);
  // So may an index change, which the handles' orders would not follow.
  if (catalog && !(info.catalog == *catalog)) fail(kStructuresDiffer);
  if (registered_) {
    Transaction tx(*db, TxKind::Write);
    enterServerSession(*db, token_, client, exclusive);
    tx.commit();
  }
  std::unique_ptr<ServerLocks> locks = serverLocksOn(*db, serverNumber_, client, settings);
  serverLocks_.reset();
  db_ = std::move(db);
  serverLocks_ = std::move(locks);
  cacheServerReads();
}

void TableStore::cacheServerReads() {
  // What the connection remembers holds while the data version stands
  // still; the session's own commits forget it.
  std::unique_ptr<ServerChanges> changes = std::make_unique<ServerChanges>(*db_);
  cache_ = ReadCache(*changes, true);
  serverChanges_ = std::move(changes);
  db_->followCommits(&TableStore::afterServerCommit, this);
}

std::shared_ptr<TableStore> StoreCache::acquireOnServer(const std::string &name, int64_t token,
                                                        const EngineSettings &settings,
                                                        const std::string &client, bool exclusive) {
  for (const auto &entry : serverStores_)
    if (auto store = entry.second.lock(); store && store->serverName() == name) return store;
  auto store = TableStore::openOnServer(name, token, settings, client, exclusive);
  serverStores_[store->serverNumber()] = store;
  return store;
}

std::shared_ptr<TableStore> StoreCache::acquire(const TablePaths &paths, int64_t token,
                                                const EngineSettings &settings) {
  std::optional<FileKey> key = fileKey(paths.db);
  if (!key) fail(kTableNotFound);
  if (auto found = stores_.find(*key); found != stores_.end())
    if (auto store = found->second.lock()) return store;
  auto store = TableStore::open(paths, *key, token, settings);
  stores_[*key] = store;
  return store;
}

std::vector<std::shared_ptr<TableStore>> StoreCache::openStores() const {
  std::vector<std::shared_ptr<TableStore>> open;
  for (const auto &entry : stores_)
    if (auto store = entry.second.lock()) open.push_back(store);
  for (const auto &entry : serverStores_)
    if (auto store = entry.second.lock()) open.push_back(store);
  return open;
}

}  // namespace te
