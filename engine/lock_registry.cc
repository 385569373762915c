// lock_registry.cc: the table's lock registry.
#include "lock_registry.h"

#include <chrono>
#include <vector>

#include "live_identity.h"

namespace te {

LockRule tableLockRule(int type) {
  constexpr unsigned full = lockBit(TE_LOCK_FULL), write = lockBit(TE_LOCK_WRITE),
                     guard = lockBit(TE_LOCK_GUARD), preventFull = lockBit(TE_LOCK_PREVENT_FULL);
  switch (type) {
    case TE_LOCK_FULL:
      return LockRule{full | write | guard | preventFull, true, Request::TableLock, type};
    case TE_LOCK_WRITE:
      return LockRule{full | write | guard, true, Request::TableLock, type};
    case TE_LOCK_GUARD:
      return LockRule{full | write, false, Request::TableLock, type};
    default:
      return LockRule{full, false, Request::TableLock, type};
  }
}

void createRegistrySchema(Connection &db) {
  db.execute(
      "CREATE TABLE te_sessions(token INTEGER PRIMARY KEY, client TEXT NOT NULL, "
      "exclusive INTEGER NOT NULL, since REAL NOT NULL)");
  db.execute(
      "CREATE TABLE te_table_locks(token INTEGER NOT NULL, handle INTEGER NOT NULL, "
      "type INTEGER NOT NULL, count INTEGER NOT NULL, since REAL NOT NULL, "
      "PRIMARY KEY(token, handle, type))");
  db.execute(
      "CREATE TABLE te_record_locks(token INTEGER NOT NULL, handle INTEGER NOT NULL, "
      "lockid INTEGER NOT NULL, record_id INTEGER NOT NULL, since REAL NOT NULL, "
      "PRIMARY KEY(token, lockid))");
  db.execute("CREATE INDEX te_record_locks_by_record ON te_record_locks(record_id)");
}

void checkRegistryColumns(Connection &db) {
  Query(db, "SELECT token, client, exclusive, since FROM te_sessions LIMIT 0").run();
  Query(db, "SELECT token, handle, type, count, since FROM te_table_locks LIMIT 0").run();
  Query(db, "SELECT token, handle, lockid, record_id, since FROM te_record_locks LIMIT 0").run();
}

void clearRegistry(Connection &db) {
  for (const char *sql :
       {"DELETE FROM te_sessions", "DELETE FROM te_table_locks", "DELETE FROM te_record_locks"})
    Query(db, sql).run();
}

double unixTime() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

bool LockRegistry::alive(int64_t token) const {
  return token == own_ || sessionAlive(db_, live_, token);
}

std::optional<std::string> LockRegistry::firstLiveHolder(const std::string &sql,
                                                         const HandleKey &me, unsigned typeMask) {
  std::vector<int64_t> tokens;
  {
    Query query(db_, sql);
    query.bindInteger(1, me.token).bindInteger(2, me.handle);
    while (query.next())
      if (typeMask == 0 || (typeMask & lockBit(static_cast<int>(query.integer(1) & 31))))
        tokens.push_back(query.integer(0));
  }
  for (int64_t token : tokens)
    if (alive(token)) return clientOf(token);
  return std::nullopt;
}

std::optional<std::string> LockRegistry::blockingHolder(const HandleKey &me, const LockRule &rule) {
  if (rule.tableTypes) {
    auto holder = firstLiveHolder(
        "SELECT token, type FROM te_table_locks WHERE NOT (token = ? AND handle = ?)", me,
        rule.tableTypes);
    if (holder) return holder;
  }
  if (rule.recordLocks)
    return firstLiveHolder(
        "SELECT DISTINCT token FROM te_record_locks WHERE NOT (token = ? AND handle = ?)", me, 0);
  return std::nullopt;
}

std::optional<std::string> LockRegistry::recordHolder(const HandleKey &me, int64_t recordId) {
  std::vector<int64_t> tokens;
  {
    Query query(db_,
                "SELECT token FROM te_record_locks WHERE record_id = ? "
                "AND NOT (token = ? AND handle = ?)");
    query.bindInteger(1, recordId).bindInteger(2, me.token).bindInteger(3, me.handle);
    while (query.next()) tokens.push_back(query.integer(0));
  }
  for (int64_t token : tokens)
    if (alive(token)) return clientOf(token);
  return std::nullopt;
}

void LockRegistry::purge(int64_t token) {
  for (const char *sql :
       {"DELETE FROM te_sessions WHERE token = ?", "DELETE FROM te_table_locks WHERE token = ?",
        "DELETE FROM te_record_locks WHERE token = ?"})
    Query(db_, sql).bindInteger(1, token).run();
}

void LockRegistry::purgeDead() {
  std::vector<int64_t> tokens;
  {
    Query query(db_,
                "SELECT token FROM te_sessions UNION SELECT token FROM te_table_locks "
                "UNION SELECT token FROM te_record_locks");
    while (query.next()) tokens.push_back(query.integer(0));
  }
  for (int64_t token : tokens)
    if (!alive(token)) purge(token);
}

bool LockRegistry::anySessionOpen() {
  std::vector<int64_t> tokens;
  {
    Query query(db_, "SELECT token FROM te_sessions");
    while (query.next()) tokens.push_back(query.integer(0));
  }
  for (int64_t token : tokens)
    if (alive(token)) return true;
  return false;
}

bool LockRegistry::sharingConflict(bool exclusive) {
  std::vector<std::pair<int64_t, bool>> others;
  {
    Query query(db_, "SELECT token, exclusive FROM te_sessions WHERE token != ?");
    query.bindInteger(1, own_);
    while (query.next()) others.emplace_back(query.integer(0), query.integer(1) != 0);
  }
  for (const auto &[token, theirsExclusive] : others)
    if ((exclusive || theirsExclusive) && alive(token)) return true;
  return false;
}

void LockRegistry::registerSession(const std::string &client, bool exclusive) {
  Query(db_,
        "INSERT INTO te_sessions(token, client, exclusive, since) VALUES(?, ?, ?, ?) "
        "ON CONFLICT(token) DO UPDATE SET client = excluded.client, "
        "exclusive = excluded.exclusive, since = excluded.since")
      .bindInteger(1, own_)
      .bindText(2, client)
      .bindInteger(3, exclusive ? 1 : 0)
      .bindReal(4, unixTime())
      .run();
}

void LockRegistry::unregisterSession() {
  purge(own_);
}

void LockRegistry::addTableLock(const HandleKey &me, int type) {
  Query(db_,
        "INSERT INTO te_table_locks(token, handle, type, count, since) VALUES(?, ?, ?, 1, ?) "
        "ON CONFLICT(token, handle, type) DO UPDATE SET count = count + 1")
      .bindInteger(1, me.token)
      .bindInteger(2, me.handle)
      .bindInteger(3, type)
      .bindReal(4, unixTime())
      .run();
}

void LockRegistry::releaseTableLock(const HandleKey &me, int type) {
  Query(db_,
        "UPDATE te_table_locks SET count = count - 1 WHERE token = ? AND handle = ? AND type = ?")
      .bindInteger(1, me.token)
      .bindInteger(2, me.handle)
      .bindInteger(3, type)
      .run();
  Query(db_,
        "DELETE FROM te_table_locks WHERE token = ? AND handle = ? AND type = ? AND count <= 0")
      .bindInteger(1, me.token)
      .bindInteger(2, me.handle)
      .bindInteger(3, type)
      .run();
}

void LockRegistry::addRecordLock(const HandleKey &me, uint16_t lockId, int64_t recordId) {
  Query(db_,
        "INSERT INTO te_record_locks(token, handle, lockid, record_id, since) "
        "VALUES(?, ?, ?, ?, ?)")
      .bindInteger(1, me.token)
      .bindInteger(2, me.handle)
      .bindInteger(3, lockId)
      .bindInteger(4, recordId)
      .bindReal(5, unixTime())
      .run();
}

void LockRegistry::releaseRecordLock(const HandleKey &me, uint16_t lockId) {
  Query(db_, "DELETE FROM te_record_locks WHERE token = ? AND lockid = ?")
      .bindInteger(1, me.token)
      .bindInteger(2, lockId)
      .run();
}

void LockRegistry::dropRecordLocksOn(int64_t recordId) {
  Query(db_, "DELETE FROM te_record_locks WHERE record_id = ?").bindInteger(1, recordId).run();
}

void LockRegistry::releaseHandle(const HandleKey &me) {
  for (const char *sql : {"DELETE FROM te_table_locks WHERE token = ? AND handle = ?",
                          "DELETE FROM te_record_locks WHERE token = ? AND handle = ?"})
    Query(db_, sql).bindInteger(1, me.token).bindInteger(2, me.handle).run();
}

std::string LockRegistry::clientOf(int64_t token) {
  Query query(db_, "SELECT client FROM te_sessions WHERE token = ?");
  query.bindInteger(1, token);
  return query.next() ? query.text(0) : std::string();
}

}  // namespace te
