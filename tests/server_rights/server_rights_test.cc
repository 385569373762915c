// server_rights_test.cc: what the role the README recommends may do on
// its database. A library session with TABENGINE_SERVER naming it creates,
// writes, reads with a record lock, copies, renames, re-indexes and
// deletes tables, and the role owns the schemas the engine made (the
// catalog's and one per table); two of its lock clients lock a record and
// the second is told who holds it. Nothing else: another role's schema
// cannot be read, written, added to or dropped, public and temporary
// tables are closed to it, and it can make no roles or databases, give
// itself no rights and read no server file. Its password is kept as a
// scram-sha-256 verifier.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "least_role.h"
#include "library_fixture.h"
#include "sample_session.h"
#include "server_database.h"
#include "two_lock_clients.h"
#include "zamtable.h"

namespace server_test {
namespace {

using te::Query;
using te::SqlError;
using te::TableDatabase;

class ServerRightsTest : public LeastRoleTest {
 protected:
  // A connection of the role, working in the schemas `searchPath` names.
  static std::unique_ptr<TableDatabase> connect(const std::string &searchPath) {
    auto db = te::openServerDatabase(role().connection(role().passfile()));
    db->execute("CREATE SCHEMA IF NOT EXISTS tabengine");
    Query(*db, "SELECT set_config('search_path', ?, false)").bindText(1, searchPath).run();
    return db;
  }
  // The value of `query` as the server's superuser on the role's database.
  static std::string superuserSees(const std::string &query) {
    return role().server().value(kDatabase, query);
  }

  zt::testing::TempDir dir_;
};

TEST_F(ServerRightsTest, TheEnginesTablesWorkUnderTheRole) {
  ServerSession session(role().connection(role().passfile()));
  ASSERT_EQ(session.started(), "");
  for (const std::string &outcome : createWriteReadClose("CUST")) EXPECT_EQ(outcome, "");
  const int16_t key[] = {1};
  struct Call {
    const char *what;
    std::string outcome;
  };
  const Call calls[] = {
      {"exist", outcome(PDXEXIST("CUST"))},
      {"copy", outcome(PDXCOPY("CUST", "COPIED"))},
      {"rename", outcome(PDXTABRENAME("COPIED", "MOVED"))},
      {"drop the indexes", outcome(PDXINDEXDROP("MOVED"))},
      {"add a primary key", outcome(PDXINDEXADD("MOVED", key, 1, 1))},
      {"delete", outcome(PDXTABDELETE("MOVED"))},
  };
  for (const Call &call : calls) EXPECT_EQ(call.outcome, "") << call.what;
  EXPECT_NE(outcome(PDXEXIST("MOVED")), "") << "the deleted table is gone";
  EXPECT_EQ(session.stop(), "");

  // The role owns what the engine made: the catalog's schema and one
  // schema for the one table left.
  EXPECT_EQ(superuserSees("SELECT string_agg(nspname || ' ' || pg_get_userbyid(nspowner), ', ' "
                          "ORDER BY nspname) FROM pg_namespace "
                          "WHERE nspname = 'tabengine' OR nspname LIKE 'te\\_t%'"),
            "tabengine tables_app, te_t" + superuserSees("SELECT number FROM tabengine.te_tables") +
                " tables_app");
}

TEST_F(ServerRightsTest, TheRolesClientsLockAndNameTheHolder) {
  auto first = connect("tabengine");
  auto second = connect("tabengine");
  expectARecordLockRefusedNamingItsHolder(*first, *second, 3);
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
  EXPECT_EQ(superuserSees("SELECT count(*) FROM ledger.entries"), "1");
}

TEST_F(ServerRightsTest, ThePasswordIsKeptAsScram) {
  EXPECT_EQ(superuserSees("SELECT rolpassword LIKE 'SCRAM-SHA-256$%' FROM pg_authid "
                          "WHERE rolname = 'tables_app'"),
            "t");
}

}  // namespace
}  // namespace server_test
