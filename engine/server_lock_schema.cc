// server_lock_schema.cc: installing the server's lock functions and
// entering a connection among the lock holders.
#include "server_lock_schema.h"

#include "server_lock_keys.h"

namespace te {

namespace {

constexpr const char *kInstalled = R"sql(
SELECT to_regclass('te_lock_clients') IS NOT NULL
   AND to_regprocedure('te_lock_holder_v1(bigint,boolean)') IS NOT NULL
   AND to_regprocedure('te_lock_take_v1(bigint[],boolean[],integer,boolean,bigint,boolean,bigint,integer)') IS NOT NULL
)sql";

constexpr const char *kClients = R"sql(
CREATE UNLOGGED TABLE IF NOT EXISTS te_lock_clients(
  pid integer PRIMARY KEY,
  token bigint NOT NULL,
  client text NOT NULL,
  since timestamptz NOT NULL)
)sql";

// The client of the first other connection holding `key` (in a mode that
// stops a request; shared holders too unless exclusive_only), else of the
// first one waiting for it; null when there is none.
constexpr const char *kHolderFunction = R"sql(
CREATE OR REPLACE FUNCTION te_lock_holder_v1(key bigint, exclusive_only boolean)
RETURNS text LANGUAGE sql VOLATILE AS $body$
  SELECT coalesce(c.client, 'server process ' || l.pid)
  FROM pg_locks l LEFT JOIN te_lock_clients c ON c.pid = l.pid
  WHERE l.locktype = 'advisory' AND l.objsubid = 1
    AND l.database = (SELECT oid FROM pg_database WHERE datname = current_database())
    AND l.classid = (key >> 32)::oid AND l.objid = (key & 4294967295)::oid
    AND l.pid <> pg_backend_pid()
    AND (NOT exclusive_only OR l.mode = 'ExclusiveLock')
  ORDER BY l.granted DESC, l.waitstart NULLS FIRST
  LIMIT 1
$body$
)sql";

// Takes keys[i] (exclusive when excl[i]) in order, each wait in the
// server's queue bounded by what is left of wait_ms, with transaction
// locks when xact, else session locks. Then, when try_key is given, tries
// it without a queue: refused by an exclusive holder (code 2, named), or,
// when only writes under way hold it, waits for them through `gate` for
// what is left of busy_ms (code 3 when that runs out). Code 1: a wait ran
// out or ended a deadlock, `holder` naming who stood in the way. Session
// locks taken by a request that fails are released again.
constexpr const char *kTakeFunction = R"sql(
CREATE OR REPLACE FUNCTION te_lock_take_v1(
    keys bigint[], excl boolean[], wait_ms integer, xact boolean,
    try_key bigint, try_excl boolean, gate bigint, busy_ms integer,
    OUT code integer, OUT holder text)
LANGUAGE plpgsql VOLATILE AS $body$
DECLARE
  lock_end timestamptz := clock_timestamp() + wait_ms * interval '1 millisecond';
  busy_end timestamptz := clock_timestamp() + busy_ms * interval '1 millisecond';
  old_timeout text := current_setting('lock_timeout');
  taken integer := 0;
  got boolean;
BEGIN
  code := 0;
  FOR i IN 1 .. coalesce(array_length(keys, 1), 0) LOOP
    PERFORM set_config('lock_timeout', greatest(1, ceil(extract(epoch FROM lock_end - clock_timestamp()) * 1000))::bigint::text, true);
    BEGIN
      IF xact AND excl[i] THEN PERFORM pg_advisory_xact_lock(keys[i]);
      ELSIF xact THEN PERFORM pg_advisory_xact_lock_shared(keys[i]);
      ELSIF excl[i] THEN PERFORM pg_advisory_lock(keys[i]);
      ELSE PERFORM pg_advisory_lock_shared(keys[i]);
      END IF;
    EXCEPTION WHEN lock_not_available OR deadlock_detected THEN
      code := 1;
      holder := coalesce(te_lock_holder_v1(keys[i], NOT excl[i]), te_lock_holder_v1(keys[i], false));
      EXIT;
    END;
    taken := i;
  END LOOP;
  WHILE code = 0 AND try_key IS NOT NULL LOOP
    IF xact AND try_excl THEN got := pg_try_advisory_xact_lock(try_key);
    ELSIF xact THEN got := pg_try_advisory_xact_lock_shared(try_key);
    ELSIF try_excl THEN got := pg_try_advisory_lock(try_key);
    ELSE got := pg_try_advisory_lock_shared(try_key);
    END IF;
    EXIT WHEN got;
    holder := te_lock_holder_v1(try_key, true);
    IF holder IS NOT NULL THEN
      code := 2;
    ELSIF clock_timestamp() >= busy_end THEN
      code := 3;
    ELSIF gate IS NOT NULL THEN
      -- Only writes under way hold the key: they hold the gate too, and
      -- both end with their transactions.
      PERFORM set_config('lock_timeout', greatest(1, ceil(extract(epoch FROM busy_end - clock_timestamp()) * 1000))::bigint::text, true);
      BEGIN
        PERFORM pg_advisory_lock_shared(gate);
        PERFORM pg_advisory_unlock_shared(gate);
      EXCEPTION WHEN lock_not_available OR deadlock_detected THEN
        code := 3;
      END;
    END IF;
  END LOOP;
  IF code <> 0 AND NOT xact THEN
    FOR i IN REVERSE taken .. 1 LOOP
      IF excl[i] THEN PERFORM pg_advisory_unlock(keys[i]);
      ELSE PERFORM pg_advisory_unlock_shared(keys[i]);
      END IF;
    END LOOP;
  END IF;
  PERFORM set_config('lock_timeout', old_timeout, true);
END
$body$
)sql";

constexpr const char *kEnter = R"sql(
WITH gone AS (
  DELETE FROM te_lock_clients
  WHERE pid <> pg_backend_pid() AND pid NOT IN (SELECT pid FROM pg_stat_activity))
INSERT INTO te_lock_clients(pid, token, client, since)
VALUES (pg_backend_pid(), $1::bigint, $2, now())
ON CONFLICT (pid) DO UPDATE SET token = EXCLUDED.token, client = EXCLUDED.client,
                                since = EXCLUDED.since
)sql";

// How often the server looks whether a waiting client is still there.
constexpr const char *kWatchClient =
    "SELECT set_config('client_connection_check_interval', '200', false)";

bool installed(PGconn *conn) {
  return runServerQuery(conn, kInstalled, {}).text(0, 0) == "t";
}

void install(PGconn *conn) {
  runServerQuery(conn, "BEGIN", {});
  try {
    runServerQuery(conn, "SELECT pg_advisory_xact_lock($1::bigint)", {std::to_string(kSetupKey)});
    if (!installed(conn)) {
      runServerQuery(conn, kClients, {});
      runServerQuery(conn, kHolderFunction, {});
      runServerQuery(conn, kTakeFunction, {});
    }
    runServerQuery(conn, "COMMIT", {});
  } catch (const ServerError &error) {
    if (!error.connectionLost()) runServerQuery(conn, "ROLLBACK", {});
    throw;
  }
}

}  // namespace

void enterLockClient(PGconn *conn, int64_t token, const std::string &client) {
  if (!installed(conn)) install(conn);
  runServerQuery(conn, kEnter, {std::to_string(token), client});
  runServerQuery(conn, kWatchClient, {});
}

}  // namespace te
