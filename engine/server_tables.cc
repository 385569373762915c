// server_tables.cc: the server's catalog of tables, the schemas of its
// tables and their Open keys.
#include "server_tables.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "result_codes.h"
#include "server_database.h"
#include "server_lock_keys.h"
#include "server_lock_schema.h"
#include "server_sql.h"

namespace te {

namespace {

// to_regclass gives NULL for a missing relation where a cast to regclass would raise an error, so
// this can be asked before the schema exists.
constexpr const char *kCatalogInstalled =
    "SELECT to_regclass('tabengine.te_tables') IS NOT NULL "
    "AND to_regclass('tabengine.te_table_numbers') IS NOT NULL";

// Names compare by their bytes (collation "C"), so "cust" and "CUST" are
// two tables whatever the database's collation.
constexpr const char *kCatalog[] = {
    "CREATE SCHEMA IF NOT EXISTS tabengine",
    "CREATE SEQUENCE IF NOT EXISTS tabengine.te_table_numbers AS integer MINVALUE 1 "
    "MAXVALUE 8388607 NO CYCLE",
    "CREATE TABLE IF NOT EXISTS tabengine.te_tables(name text COLLATE \"C\" PRIMARY KEY, "
    "number integer UNIQUE NOT NULL)",
};
static_assert(kMaxServerTableNumber == 8388607, "the sequence's MAXVALUE is the highest number");

bool catalogInstalled(Connection &db) {
  Query query(db, kCatalogInstalled);
  return query.next() && query.integer(0) != 0;
}

// The first check spares an installed server the transaction and the lock. The second is needed
// because another connection may have installed the catalog while this one waited for kSetupKey;
// IF NOT EXISTS alone does not keep two simultaneous creations from colliding. The lock goes with
// the transaction, so the next connection gets in only after the commit.
void installCatalog(Connection &db) {
  if (catalogInstalled(db)) return;
  Transaction transaction(db, TxKind::Write);
  Query(db, "SELECT pg_advisory_xact_lock(?::bigint)").bindInteger(1, kSetupKey).run();
  if (!catalogInstalled(db))
    for (const char *statement : kCatalog) db.execute(statement);
  transaction.commit();
}

// set_config is used because SET takes no bound parameters. Its third argument makes the setting
// local: true ends it with the transaction, false keeps it for the session.
void setSearchPath(Connection &db, const std::string &path, bool transactionOnly) {
  Query(db, "SELECT set_config('search_path', ?, ?::boolean)")
      .bindText(1, path)
      .bindInteger(2, transactionOnly ? 1 : 0)
      .run();
}

// A negative wait becomes 0, and a very long one is cut to the largest 32-bit integer, 2147483647
// ms or nearly 25 days.
int64_t milliseconds(std::chrono::milliseconds wait) {
  return std::clamp<int64_t>(wait.count(), 0, std::numeric_limits<int32_t>::max());
}

// Takes `keys` of table `number` (exclusive when `exclusive`) through the
// lock functions, in order, waiting in the server's queue for `wait` at
// most: for the caller's transaction when `transactionLock`, else for the
// connection's session. True when taken.
bool takeKeys(Connection &db, int32_t number, const std::vector<TableSlot> &keys, bool exclusive,
              bool transactionLock, std::chrono::milliseconds wait) {
  std::vector<int64_t> numbers;
  // The order of `keys` is kept in the array, so callers decide which key is asked for first.
  for (TableSlot slot : keys) numbers.push_back(tableSlotKey(number, slot));
  Query take(db, kTakeLocks);
  // The two arrays run in parallel, one flag per key: two keys taken exclusive give "{t,t}".
  take.bindText(1, serverArray(numbers))
      .bindText(2, serverArray(std::vector<bool>(numbers.size(), exclusive)))
      .bindInteger(3, milliseconds(wait))
      .bindInteger(4, transactionLock ? 1 : 0)
      .bindNull(5)
      .bindNull(6)
      .bindNull(7)
      .bindInteger(8, 0);
  // Only a 0 in the first column counts as taken; a missing row counts as refused.
  return take.next() && take.integer(0) == 0;
}

// Whether another connection holds or awaits table `number`'s Claim key:
// a change by name is under way or waiting.
bool claimedByAChange(Connection &db, int32_t number) {
  Query claim(db, "SELECT tabengine.te_lock_holder_v2(?::bigint, false) IS NOT NULL");
  claim.bindInteger(1, tableSlotKey(number, TableSlot::Claim));
  return claim.next() && claim.integer(0) != 0;
}

}  // namespace

std::string serverSchemaOf(int32_t number) {
  return "te_t" + std::to_string(number);
}

std::unique_ptr<Connection> connectToServerCatalog(const EngineSettings &settings) {
  std::unique_ptr<Connection> db = openServerDatabase(settings.server);
  // The path is set for the session, not for one transaction, so it outlives the transaction in
  // installCatalog. The catalog goes in before the lock functions because it creates the schema
  // `tabengine` that they are called in.
  setSearchPath(*db, "tabengine", false);
  installCatalog(*db);
  installLockSchema(*db);
  return db;
}

void useTableSchema(Connection &db, int32_t number, bool transactionOnly) {
  // The table's schema comes first, so an unqualified name is looked up there before `tabengine`.
  setSearchPath(db, serverSchemaOf(number) + ", tabengine", transactionOnly);
}

std::optional<int32_t> serverTableNumber(Connection &db, const std::string &name) {
  Query query(db, "SELECT number FROM tabengine.te_tables WHERE name = ?");
  query.bindText(1, name);
  if (!query.next()) return std::nullopt;
  return static_cast<int32_t>(query.integer(0));
}

// With ON CONFLICT DO NOTHING a taken name returns no row instead of raising an error, which would
// abort the caller's transaction. The sequence does not roll back, so a refused or abandoned entry
// can leave a gap in the numbers; callers must not expect them to be consecutive.
std::optional<int32_t> enterServerTable(Connection &db, const std::string &name) {
  Query enter(db,
              "INSERT INTO tabengine.te_tables(name, number) "
              "VALUES(?, nextval('tabengine.te_table_numbers')) "
              "ON CONFLICT (name) DO NOTHING RETURNING number");
  enter.bindText(1, name);
  if (!enter.next()) return std::nullopt;
  int32_t number = static_cast<int32_t>(enter.integer(0));
  db.execute(("CREATE SCHEMA " + serverSchemaOf(number)).c_str());
  return number;
}

void dropServerTable(Connection &db, int32_t number) {
  // CASCADE takes the tables inside the schema along. The schema and the row go in the caller's
  // one transaction, so a rollback restores both.
  db.execute(("DROP SCHEMA IF EXISTS " + serverSchemaOf(number) + " CASCADE").c_str());
  Query(db, "DELETE FROM tabengine.te_tables WHERE number = ?").bindInteger(1, number).run();
}

std::optional<int32_t> holdTableNamed(Connection &db, const std::string &name,
                                      const OpenKeyHold &hold, int16_t &code) {
  // More moves than this while one caller looks are someone renaming in a
  // loop: the table is in use.
  constexpr int kMovesFollowed = 8;
  std::optional<int32_t> number = serverTableNumber(db, name);
  for (int moves = 0; number; ++moves) {
    // The limit is checked before a take, when the key of the previous number has already been
    // released, so giving up here leaves no key held. At most eight keys are tried.
    if (moves == kMovesFollowed) {
      code = kTableIsOpen;
      return std::nullopt;
    }
    if (int16_t refused = hold.take(*number)) {
      code = refused;
      return std::nullopt;
    }
    // The key belongs to a number, not to a name, and the take may have waited while the name
    // moved. Say "cust" is 5, and during the wait it is deleted and created again as 9: the second
    // read gives 9, key 5 is released and the loop tries 9. If the name is gone, `number` becomes
    // empty, the loop ends and the result is kTableNotFound.
    std::optional<int32_t> now = serverTableNumber(db, name);
    if (now == number) return number;
    hold.release(*number);
    number = now;
  }
  code = kTableNotFound;
  return std::nullopt;
}

int16_t takeTableOffline(Connection &db, int32_t number, std::chrono::milliseconds wait) {
  // Both keys are transaction locks, so nothing releases them by hand: commit or rollback does.
  return takeKeys(db, number, {TableSlot::Claim, TableSlot::Open}, true, true, wait) ? kOk
                                                                                     : kTableIsOpen;
}

int16_t takeOpenKey(Connection &db, int32_t number, bool exclusive,
                    std::chrono::milliseconds wait) {
  // This is a session lock, which outlasts commits and rollbacks, so it stays until releaseOpenKey
  // or the end of the connection.
  if (takeKeys(db, number, {TableSlot::Open}, exclusive, false, wait)) return kOk;
  // Opening a table never takes the Claim key, so someone holding or awaiting it is a change by
  // name. It is looked at only after the wait has failed, merely to choose the code.
  return claimedByAChange(db, number) ? kTableIsOpen : kSharingViolation;
}

void releaseOpenKey(Connection &db, int32_t number, bool exclusive) {
  // PostgreSQL keeps shared and exclusive holds apart, so `exclusive` must be the value given to
  // takeOpenKey; the other function would leave the lock in place. Session locks also stack, so
  // each successful take needs its own release.
  Query(db, exclusive ? "SELECT pg_advisory_unlock(?::bigint)"
                      : "SELECT pg_advisory_unlock_shared(?::bigint)")
      .bindInteger(1, tableSlotKey(number, TableSlot::Open))
      .run();
}

}  // namespace te
