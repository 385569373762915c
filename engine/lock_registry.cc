// lock_registry.cc: the table's lock registry.
#include "lock_registry.h"

#include <chrono>
#include <unordered_map>
#include <vector>

#include "engine_error.h"
#include "live_identity.h"
#include "table_paths.h"

namespace te {

// Keeps session rows in SQL through the caller's Connection and passes lock work to the shared
// lock table; the session token ties the two together. Questions about who stands in the way take
// the lock table's mutex, come back with a token, and turn it into a client name once the mutex is
// free again. Sharing checks and purging collect tokens from the rows first, then ask whether each
// session is alive, because a row can outlast its session.
void createRegistrySchema(Connection &db) {
  const std::string integer = db.sqlType(SqlValue::Type::Integer) + " NOT NULL";
  const std::string real = db.sqlType(SqlValue::Type::Real) + " NOT NULL";
  db.execute(("CREATE TABLE te_sessions(token " + db.integerKey(false) + ", client " +
              db.sqlType(SqlValue::Type::Text) + " NOT NULL, exclusive " + integer + ", since " +
              real + ")")
                 .c_str());
  db.execute(("CREATE TABLE te_table_locks(token " + integer + ", handle " + integer + ", type " +
              integer + ", count " + integer + ", since " + real +
              ", PRIMARY KEY(token, handle, type))")
                 .c_str());
  db.execute(("CREATE TABLE te_record_locks(token " + integer + ", handle " + integer +
              ", lockid " + integer + ", record_id " + integer + ", since " + real +
              ", PRIMARY KEY(token, lockid))")
                 .c_str());
  db.execute("CREATE INDEX te_record_locks_by_record ON te_record_locks(record_id)");
}

// LIMIT 0 makes the database resolve every table and column name without fetching a row, so a
// missing one fails here.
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

// The session's own token is answered before any probe: a byte-lock probe does not report locks
// held through the same open file description.
bool LockRegistry::alive(int64_t token) const {
  return token == own_ || sessionAlive(db_, live_, token);
}

LockTable &LockRegistry::lockTable() const {
  LockTable &table = live_.lockTable();
  // The failure becomes an exception here, so callers use the returned reference without a check
  // of their own.
  if (!table.mapped()) fail(writeRefusal(errno));
  return table;
}

std::optional<std::string> LockRegistry::nameOf(std::optional<int64_t> token) {
  if (!token) return std::nullopt;
  return holderName(*token);
}

std::optional<std::string> LockRegistry::blockingHolder(const HandleKey &me, const LockRule &rule) {
  // Declared outside the block so that the mutex is released before nameOf runs its SQL queries.
  std::optional<int64_t> token;
  {
    LockTable::Held held(lockTable(), own_, lockTable().waitDeadline());
    if (!held)
      token = held.stalledBy();
    else if (std::optional<Blocker> blocker = held.inTheWay(me, rule))
      token = blocker->token;
  }
  return nameOf(token);
}

std::optional<std::string> LockRegistry::recordHolder(const HandleKey &me, int64_t recordId) {
  std::optional<int64_t> token;
  {
    LockTable::Held held(lockTable(), own_, lockTable().waitDeadline());
    if (!held) {
      token = held.stalledBy();
    } else {
      token = held.recordHolder(me, recordId);
      // Check and mark happen under one hold of the mutex, so no other session can lock the record
      // between them.
      if (!token) held.markRecord(recordId);
    }
  }
  return nameOf(token);
}

std::string LockRegistry::holderName(int64_t token) {
  // A session's client name never changes: names looked up once are kept
  // (a few hundred at most).
  static std::unordered_map<int64_t, std::string> known;
  if (token != 0) {
    if (auto found = known.find(token); found != known.end()) return found->second;
    std::string client = clientOf(token);
    // An empty name is not kept, so a later call looks the token up again.
    if (!client.empty()) {
      // The 257th name finds 256 entries, empties the map and becomes its first entry.
      if (known.size() >= 256) known.clear();
      known.emplace(token, client);
      return client;
    }
  }
  std::vector<std::pair<int64_t, std::string>> others;
  {
    Query query(db_, "SELECT token, client FROM te_sessions WHERE token != ? ORDER BY since");
    query.bindInteger(1, own_);
    while (query.next()) others.emplace_back(query.integer(0), query.text(1));
  }
  // With token 7 unnamed and rows 3 "A" (dead) and 5 "B" (alive), the answer is "B"; were both
  // dead, the next loop would give "A", the oldest row.
  for (const auto &[other, client] : others)
    if (!client.empty() && alive(other)) return client;
  for (const auto &[other, client] : others)
    if (!client.empty()) return client;
  return "another session";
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
    // UNION drops duplicates, so each token is probed once, and it also finds tokens that have
    // lock rows but no session row. The list is complete before the deletes begin.
    Query query(db_,
                "SELECT token FROM te_sessions UNION SELECT token FROM te_table_locks "
                "UNION SELECT token FROM te_record_locks");
    while (query.next()) tokens.push_back(query.integer(0));
  }
  for (int64_t token : tokens)
    if (!alive(token)) purge(token);
  LockTable::Held held(lockTable(), own_, lockTable().waitDeadline());
  held.purgeDead();
}

// This session's own row counts here, whereas sharingConflict leaves it out.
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
  // The flags are tested before the liveness probe: for a sharing caller with rows 5 (shared) and
  // 9 (exclusive), only 9 is probed.
  for (const auto &[token, theirsExclusive] : others)
    if ((exclusive || theirsExclusive) && alive(token)) return true;
  return false;
}

void LockRegistry::registerSession(const std::string &client, bool exclusive) {
  // Registering the same token again overwrites its row, including the start time, instead of
  // failing on the key.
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
  lockTable().releaseHandle(HandleKey{own_, 0});
}

void LockRegistry::dropRecordLocksOn(int64_t recordId) {
  lockTable().noteDeleted(recordId);
}

void LockRegistry::releaseHandle(const HandleKey &me) {
  lockTable().releaseHandle(me);
}

// Liveness is not checked, and a missing row and an empty client name both give "".
std::string LockRegistry::clientOf(int64_t token) {
  Query query(db_, "SELECT client FROM te_sessions WHERE token = ?");
  query.bindInteger(1, token);
  return query.next() ? query.text(0) : std::string();
}

}  // namespace te
