// table_store.cc: a session's connections to its tables.
#include "table_store.h"

#include "engine_error.h"

namespace te {

std::unique_ptr<Connection> openTableFile(const TablePaths &paths, const EngineSettings &settings) {
  return Connection::open(paths.sqlitePath(), false, settings.busyTimeoutMs);
}

namespace {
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
}  // namespace

std::shared_ptr<TableStore> TableStore::open(const TablePaths &paths, const FileKey &key,
                                             int64_t token, const EngineSettings &settings) {
  std::shared_ptr<TableStore> store(new TableStore());
  store->paths_ = paths;
  store->key_ = key;
  store->token_ = token;
  store->db_ = openTableFile(paths, settings);
  {
    Transaction look(*store->db_, TxKind::Read);
    readTableInfo(*store->db_);
  }
  setJournalMode(*store->db_, settings);
  store->live_ = LiveFile::open(paths.lck, true);
  if (!store->live_.isOpen()) fail(kNoAccessToDirectory);
  if (!store->live_.hold(token)) fail(kSystemError);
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
  return open;
}

}  // namespace te
