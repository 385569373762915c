// server_slots.cc: taking and emptying the test server's slot databases.
#include "server_slots.h"

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace zt::testing {
namespace {

// The slot a program holds is a session advisory lock of the two-number
// form on the test server's own database (the engine's locks use the
// one-number form, so the two never meet): this class and the slot's
// number.
constexpr int kSlotLockClass = 0x7e57;
// How long the sessions a previous test left on the slot may take to go.
constexpr auto kSessionsGone = std::chrono::seconds(30);

// Ends the sessions other programs of the role left on the slot database
// (a test's forked children that outlived it) and waits until they are
// gone. The server's own workers there (autovacuum) are left alone.
void endOtherSessions(PGconn *slot) {
  ServerResult ended(
      slot,
      "SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
      "WHERE datname = current_database() AND usename = current_user AND pid <> pg_backend_pid()");
  for (auto end = std::chrono::steady_clock::now() + kSessionsGone;;) {
    ServerResult left(slot,
                      "SELECT count(*) FROM pg_stat_activity "
                      "WHERE datname = current_database() AND usename = current_user AND pid <> "
                      "pg_backend_pid()");
    if (left.text(0) == "0") return;
    if (std::chrono::steady_clock::now() > end)
      throw ServerError{"sessions of an earlier test stay on the slot database"};
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Drops whatever the test role made on the slot database: every schema it
// owns but `tabengine`, everything inside `tabengine` (tables, views,
// sequences, routines, types) and its large objects. The schema
// `tabengine` itself stays, as scripts/pg_cluster made it.
constexpr const char *kDropOwned = R"(DO $body$
DECLARE
  me oid := (SELECT oid FROM pg_roles WHERE rolname = current_user);
  engine oid := 'tabengine'::regnamespace;
  statements text[];
  statement text;
BEGIN
  -- The whole list first: a drop's cascade takes later items with it.
  statements := ARRAY(
    SELECT format('DROP SCHEMA IF EXISTS %I CASCADE', nspname) FROM pg_namespace
      WHERE nspowner = me AND oid <> engine
    UNION ALL
    SELECT format('DROP %s IF EXISTS tabengine.%I CASCADE',
        CASE relkind WHEN 'v' THEN 'VIEW' WHEN 'm' THEN 'MATERIALIZED VIEW'
          WHEN 'S' THEN 'SEQUENCE' WHEN 'f' THEN 'FOREIGN TABLE' ELSE 'TABLE' END, relname)
      FROM pg_class WHERE relnamespace = engine AND relkind IN ('r', 'p', 'v', 'm', 'S', 'f')
    UNION ALL
    SELECT format('DROP ROUTINE IF EXISTS tabengine.%I(%s) CASCADE', proname,
        pg_get_function_identity_arguments(oid))
      FROM pg_proc WHERE pronamespace = engine
    UNION ALL
    SELECT format('DROP TYPE IF EXISTS tabengine.%I CASCADE', t.typname) FROM pg_type t
      LEFT JOIN pg_class c ON c.oid = t.typrelid
      WHERE t.typnamespace = engine AND t.typtype IN ('c', 'd', 'e', 'r')
        AND (t.typrelid = 0 OR c.relkind = 'c'));
  FOREACH statement IN ARRAY statements LOOP
    EXECUTE statement;
  END LOOP;
  PERFORM lo_unlink(oid) FROM pg_largeobject_metadata WHERE lomowner = me;
END $body$)";

}  // namespace

ServerResult::ServerResult(PGconn *connection, const char *sql,
                           const std::vector<std::string> &parameters) {
  std::vector<const char *> values;
  for (const std::string &parameter : parameters) values.push_back(parameter.c_str());
  result_ = PQexecParams(connection, sql, static_cast<int>(values.size()), nullptr, values.data(),
                         nullptr, nullptr, 0);
  const ExecStatusType status = PQresultStatus(result_);
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
    ServerError error{PQerrorMessage(connection)};
    PQclear(result_);
    throw error;
  }
}

ServerResult::~ServerResult() {
  PQclear(result_);
}

int ServerResult::rows() const {
  return PQntuples(result_);
}

std::string ServerResult::text(int row, int column) const {
  return PQgetvalue(result_, row, column);
}

std::string withDatabase(const std::string &conninfo, const std::string &database) {
  char *message = nullptr;
  PQconninfoOption *options = PQconninfoParse(conninfo.c_str(), &message);
  if (!options) {
    ServerError error{message ? message : "the connection string cannot be read"};
    PQfreemem(message);
    throw error;
  }
  std::string result;
  for (const PQconninfoOption *option = options; option->keyword; ++option) {
    const bool isDatabase = std::strcmp(option->keyword, "dbname") == 0;
    const char *value = isDatabase ? database.c_str() : option->val;
    if (!value) continue;
    result += option->keyword;
    result += "='";
    for (const char *c = value; *c; ++c) {
      if (*c == '\'' || *c == '\\') result += '\\';
      result += *c;
    }
    result += "' ";
  }
  PQconninfoFree(options);
  return result;
}

PGconn *connectToServer(const std::string &conninfo) {
  PGconn *connection = PQconnectdb(conninfo.c_str());
  if (PQstatus(connection) != CONNECTION_OK) {
    ServerError error{PQerrorMessage(connection)};
    PQfinish(connection);
    throw error;
  }
  return connection;
}

std::string takeSlot(PGconn *server) {
  const std::string prefix = std::string(PQdb(server)) + "_slot_";
  ServerResult slots(
      server,
      "SELECT datname, substr(datname, length($1) + 1) FROM pg_database "
      "WHERE left(datname, length($1)) = $1 AND substr(datname, length($1) + 1) ~ '^[0-9]+$' "
      "ORDER BY substr(datname, length($1) + 1)::int",
      {prefix});
  if (slots.rows() == 0)
    throw ServerError{"the test server has no slot databases " + prefix +
                      "N (start it with scripts/pg_cluster)"};
  const std::string lockClass = std::to_string(kSlotLockClass);
  for (int slot = 0; slot < slots.rows(); ++slot) {
    ServerResult taken(server, "SELECT pg_try_advisory_lock($1::int4, $2::int4)",
                       {lockClass, slots.text(slot, 1)});
    if (taken.text(0) == "t") return slots.text(slot);
  }
  const int slot = static_cast<int>(getpid() % slots.rows());
  ServerResult waited(server, "SELECT pg_advisory_lock($1::int4, $2::int4)",
                      {lockClass, slots.text(slot, 1)});
  return slots.text(slot);
}

void emptySlot(PGconn *slot) {
  // The drops' notices (what a cascade took along) say nothing to a test.
  ServerResult quiet(slot, "SELECT set_config('client_min_messages', 'warning', false)");
  endOtherSessions(slot);
  ServerResult dropped(slot, kDropOwned);
}

}  // namespace zt::testing
