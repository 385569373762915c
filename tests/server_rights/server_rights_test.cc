// server_rights_test.cc: what the role the README recommends may do on
// its database. The engine's objects are made and used with it: schema
// tabengine with the catalog of tables and the lock clients and functions
// (entering two lock clients, a record lock refused naming its holder),
// and a schema te_t<N> per table with the table's own tables, read and
// written unqualified through the search path, then dropped. Nothing
// else: another role's schema cannot be read, written, added to or
// dropped, public and temporary tables are closed to it, and it can make
// no roles or databases, give itself no rights and read no server file.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "least_role.h"
#include "result_codes.h"
#include "server_database.h"
#include "server_lock_schema.h"
#include "server_locks.h"

namespace server_test {
namespace {

using te::Query;
using te::SqlError;
using te::TableDatabase;
using te::Transaction;
using te::TxKind;

// Makes what the engine keeps in schema tabengine, as the engine does on
// first use, and gives a new table's number from its catalog.
int64_t catalogTable(TableDatabase &db, const std::string &name) {
  Transaction setup(db, TxKind::Write);
  db.execute("CREATE SCHEMA IF NOT EXISTS tabengine");
  db.execute("CREATE SEQUENCE IF NOT EXISTS tabengine.te_table_numbers");
  db.execute(
      "CREATE TABLE IF NOT EXISTS tabengine.te_tables"
      "(name text PRIMARY KEY, number integer UNIQUE NOT NULL)");
  Query add(db,
            "INSERT INTO tabengine.te_tables (name, number) "
            "VALUES (?, nextval('tabengine.te_table_numbers')) RETURNING number");
  add.bindText(1, name);
  int64_t number = add.insertedId();
  setup.commit();
  return number;
}

class ServerRightsTest : public LeastRoleTest {
 protected:
  // A connection of the role, working in the schemas `searchPath` names.
  static std::unique_ptr<TableDatabase> connect(const std::string &searchPath) {
    auto db = te::openServerDatabase(role().connection(role().passfile()));
    Query(*db, "SELECT set_config('search_path', ?, false)").bindText(1, searchPath).run();
    return db;
  }
};

TEST_F(ServerRightsTest, TheRoleMakesAndUsesTheEnginesObjects) {
  auto first = connect("tabengine");
  const int64_t number = catalogTable(*first, "CUST");
  const std::string schema = "te_t" + std::to_string(number);

  // The lock clients and functions, and the locks through them.
  auto second = connect("tabengine");
  te::enterLockClient(*first, 1, "FIRST");
  te::enterLockClient(*second, 2, "SECOND");
  te::ServerLocks firstLocks(*first, static_cast<int32_t>(number), "FIRST", {});
  te::ServerLocks secondLocks(*second, static_cast<int32_t>(number), "SECOND", {});
  EXPECT_EQ(firstLocks.lockRecord(1, 3), 0);
  EXPECT_EQ(secondLocks.lockRecord(2, 3), te::kRecordLocked);
  EXPECT_EQ(secondLocks.holder(), "FIRST");
  EXPECT_EQ(firstLocks.unlockRecord(1, 3), 0);

  // The table's schema, its tables used unqualified by a store's
  // connection, and dropped with the catalog's row as a delete does.
  first->execute(("CREATE SCHEMA " + schema).c_str());
  first->execute(
      ("CREATE TABLE " + schema + ".te_meta (key text PRIMARY KEY, value bytea)").c_str());
  auto store = connect(schema + ", tabengine");
  Query(*store, "INSERT INTO te_meta (key, value) VALUES (?, ?)")
      .bindText(1, "stamp")
      .bindBlob(2, std::string("\x01\x00\x02", 3))
      .run();
  Query stamp(*second, "SELECT value FROM " + schema + ".te_meta WHERE key = ?");
  stamp.bindText(1, "stamp");
  ASSERT_TRUE(stamp.next());
  EXPECT_EQ(stamp.blob(0), std::string("\x01\x00\x02", 3));
  store.reset();
  Transaction drop(*first, TxKind::Write);
  first->execute(("DROP SCHEMA " + schema + " CASCADE").c_str());
  Query(*first, "DELETE FROM te_tables WHERE number = ?").bindInteger(1, number).run();
  drop.commit();
  Query gone(*second, "SELECT to_regnamespace(?) IS NULL");
  gone.bindText(1, schema);
  ASSERT_TRUE(gone.next());
  EXPECT_EQ(gone.integer(0), 1);
}

TEST_F(ServerRightsTest, TheRoleReachesNothingElse) {
  auto db = connect("tabengine");
  const char *cases[][2] = {
      {"read another role's table", "SELECT id FROM ledger.entries"},
      {"write another role's table", "INSERT INTO ledger.entries VALUES (2)"},
      {"drop another role's schema", "DROP SCHEMA ledger CASCADE"},
      {"drop another role's table", "DROP TABLE ledger.entries"},
      {"add to another role's schema", "CREATE TABLE ledger.mine (a integer)"},
      {"make a table in public", "CREATE TABLE public.mine (a integer)"},
      {"make a temporary table", "CREATE TEMPORARY TABLE mine (a integer)"},
      {"make a role", "CREATE ROLE intruder"},
      {"make a database", "CREATE DATABASE intruder"},
      {"give itself more rights", "ALTER ROLE tables_app CREATEROLE"},
      {"read a server file", "SELECT pg_read_file('postgresql.conf')"},
  };
  for (const auto &[what, sql] : cases) {
    SCOPED_TRACE(what);
    try {
      Query(*db, sql).run();
      ADD_FAILURE() << "allowed: " << sql;
    } catch (const SqlError &error) {
      EXPECT_NE(std::string(error.what()).find("(SQLSTATE 42501)"), std::string::npos)
          << error.what();
    }
  }
  // The other role's table is whole.
  EXPECT_NE(role()
                .server()
                .admin("\\connect tables_db\n\\a\n\\t on\nSELECT count(*) FROM ledger.entries;\n")
                .find("1"),
            std::string::npos);
}

TEST_F(ServerRightsTest, ThePasswordIsKeptAsScram) {
  EXPECT_NE(role()
                .server()
                .admin("\\a\n\\t on\nSELECT rolpassword LIKE 'SCRAM-SHA-256$%' FROM pg_authid "
                       "WHERE rolname = 'tables_app';\n")
                .find("t"),
            std::string::npos);
}

}  // namespace
}  // namespace server_test
