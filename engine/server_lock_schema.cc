// server_lock_schema.cc: installing the server's lock functions and
// entering a connection among the lock holders.
#include "server_lock_schema.h"

#include "server_lock_keys.h"

namespace te {

namespace {

constexpr const char *kInstalled = R"sql(
SELECT to_regclass('tabengine.te_lock_clients') IS NOT NULL
   AND to_regprocedure('tabengine.te_lock_holder_v2(bigint,boolean)') IS NOT NULL
   AND to_regprocedure('tabengine.te_lock_way_v4(bigint,boolean,bigint)') IS NOT NULL
   AND to_regprocedure('tabengine.te_lock_take_v4(bigint[],boolean[],integer,boolean,bigint,boolean,bigint,integer)') IS NOT NULL
   AND to_regprocedure('tabengine.te_lock_write_v1(bigint[],boolean[],integer,bigint,boolean,bigint,integer)') IS NOT NULL
)sql";

constexpr const char *kSchema = "CREATE SCHEMA IF NOT EXISTS tabengine";

constexpr const char *kClients = R"sql(
CREATE UNLOGGED TABLE IF NOT EXISTS tabengine.te_lock_clients(
  pid integer PRIMARY KEY,
  token bigint NOT NULL,
  client text NOT NULL,
  since timestamptz NOT NULL)
)sql";

// The client of the first other connection holding `key` (in a mode that
// stops a request; shared holders too unless exclusive_only), else of the
// first one waiting for it; null when there is none.
constexpr const char *kHolderFunction = R"sql(
CREATE OR REPLACE FUNCTION tabengine.te_lock_holder_v2(key bigint, exclusive_only boolean)
RETURNS text LANGUAGE sql VOLATILE AS $body$
  SELECT coalesce(c.client, 'server process ' || l.pid)
  FROM pg_locks l LEFT JOIN tabengine.te_lock_clients c ON c.pid = l.pid
  WHERE l.locktype = 'advisory' AND l.objsubid = 1
    AND l.database = (SELECT oid FROM pg_database WHERE datname = current_database())
    AND l.classid = (key >> 32)::oid AND l.objid = (key & 4294967295)::oid
    AND l.pid <> pg_backend_pid()
    AND (NOT exclusive_only OR l.mode = 'ExclusiveLock')
  ORDER BY l.granted DESC, l.waitstart NULLS FIRST
  LIMIT 1
$body$
)sql";

// What stands in the way of a request for `key` (exclusive unless
// exclusive_only: then only exclusive holders and waiters stop it) when
// its wait ran out: 'clear' when no other connection holds or awaits the
// key any more (it let go just then), 'writes' when every one that does is
// a write, under way or waiting, else 'locked'. A connection stands there
// as a write when it holds or awaits `gate` exclusive and what it has of
// `key` is what a write takes: the gate exclusive, or another key shared,
// but never the Full or Write key (gate - 2 and gate - 1), which only
// locks take. So a lock whose holder also writes (a full lock's holder
// with a write batch open) is met as the lock it is.
constexpr const char *kWayFunction = R"sql(
CREATE OR REPLACE FUNCTION tabengine.te_lock_way_v4(key bigint, exclusive_only boolean, gate bigint)
RETURNS text LANGUAGE sql VOLATILE AS $body$
  WITH advisory AS (
    SELECT pid, mode, (classid::bigint << 32) | objid::bigint AS k FROM pg_locks
    WHERE locktype = 'advisory' AND objsubid = 1 AND pid <> pg_backend_pid()
      AND database = (SELECT oid FROM pg_database WHERE datname = current_database())),
  in_way AS (
    SELECT h.k NOT IN (gate - 2, gate - 1)
           AND (h.mode = 'ExclusiveLock') = (h.k = gate)
           AND EXISTS (SELECT 1 FROM advisory g
                       WHERE g.pid = h.pid AND g.k = gate AND g.mode = 'ExclusiveLock') AS writing
    FROM advisory h
    WHERE h.k = key AND (NOT exclusive_only OR h.mode = 'ExclusiveLock'))
  SELECT CASE WHEN count(*) = 0 THEN 'clear' WHEN bool_and(writing) THEN 'writes' ELSE 'locked' END
  FROM in_way
$body$
)sql";
static_assert(static_cast<int64_t>(TableSlot::Gate) - static_cast<int64_t>(TableSlot::Full) == 2 &&
                  static_cast<int64_t>(TableSlot::Gate) - static_cast<int64_t>(TableSlot::Write) ==
                      1,
              "te_lock_way_v4 finds the Full and Write keys below the gate");

// Tries or takes (waiting) `key` in the mode asked for: a transaction
// lock when xact, else a session lock; exclusive when excl. And the lock
// timeout that ends a wait at `until`, for the rest of the transaction.
constexpr const char *kTryFunction = R"sql(
CREATE OR REPLACE FUNCTION tabengine.te_lock_try_v2(key bigint, xact boolean, excl boolean)
RETURNS boolean LANGUAGE sql VOLATILE AS $body$
  SELECT CASE WHEN xact AND excl THEN pg_try_advisory_xact_lock(key)
              WHEN xact THEN pg_try_advisory_xact_lock_shared(key)
              WHEN excl THEN pg_try_advisory_lock(key)
              ELSE pg_try_advisory_lock_shared(key) END$body$
)sql";
constexpr const char *kWaitFunction = R"sql(
CREATE OR REPLACE FUNCTION tabengine.te_lock_wait_v2(key bigint, xact boolean, excl boolean)
RETURNS void LANGUAGE plpgsql VOLATILE AS $body$
BEGIN
  IF xact AND excl THEN PERFORM pg_advisory_xact_lock(key);
  ELSIF xact THEN PERFORM pg_advisory_xact_lock_shared(key);
  ELSIF excl THEN PERFORM pg_advisory_lock(key);
  ELSE PERFORM pg_advisory_lock_shared(key);
  END IF;
END$body$
)sql";
constexpr const char *kTimeoutFunction = R"sql(
CREATE OR REPLACE FUNCTION tabengine.te_lock_timeout_v2(until timestamptz) RETURNS text
LANGUAGE sql VOLATILE AS $body$
  SELECT set_config('lock_timeout',
                    greatest(1, ceil(extract(epoch FROM until - clock_timestamp()) * 1000))::bigint::text,
                    true)
$body$
)sql";

// Takes keys[i] (exclusive when excl[i]) in order: those free at once
// without a queue, then from the first that is not, each wait in the
// server's queue bounded by what is left of wait_ms, or of busy_ms while
// only writes (holders or waiters of `gate`, exclusive) stand in the way;
// transaction locks when xact, else session locks. A wait that ran out
// just as its key came free goes on, within busy_ms. Then, when try_key
// is given, tries it without a queue: refused by an exclusive holder
// (code 2, named), or, when only writes under way hold it, waits for them
// through `gate` for what is left of busy_ms (asking again at once when
// it changed hands as it was refused). Code 3: a wait for writes
// ran out; code 1: a wait ran out or ended a deadlock, `holder` naming who
// stood in the way. Session locks taken by a request that fails are
// released again.
constexpr const char *kTakeFunction = R"sql(
CREATE OR REPLACE FUNCTION tabengine.te_lock_take_v4(
    keys bigint[], excl boolean[], wait_ms integer, xact boolean,
    try_key bigint, try_excl boolean, gate bigint, busy_ms integer,
    OUT code integer, OUT holder text)
LANGUAGE plpgsql VOLATILE AS $body$
DECLARE
  busy_end timestamptz := clock_timestamp() + busy_ms * interval '1 millisecond';
  old_timeout text := current_setting('lock_timeout');
  n integer := coalesce(array_length(keys, 1), 0);
  deadline timestamptz := clock_timestamp() + wait_ms * interval '1 millisecond';
  taken integer := 0;
  way text;
BEGIN
  code := 0;
  WHILE taken < n AND tabengine.te_lock_try_v2(keys[taken + 1], xact, excl[taken + 1]) LOOP
    taken := taken + 1;
  END LOOP;
  WHILE taken < n LOOP
    PERFORM tabengine.te_lock_timeout_v2(deadline);
    BEGIN
      PERFORM tabengine.te_lock_wait_v2(keys[taken + 1], xact, excl[taken + 1]);
      taken := taken + 1;
    EXCEPTION WHEN lock_not_available OR deadlock_detected THEN
      way := CASE WHEN SQLSTATE <> '55P03' THEN 'locked'
                  ELSE tabengine.te_lock_way_v4(keys[taken + 1], NOT excl[taken + 1], gate) END;
      IF way = 'writes' AND gate IS NULL THEN
        way := 'locked';
      END IF;
      -- Writes end with their transactions: while only they stand in the
      -- way, the request waits for them until the busy wait. A key that
      -- came free as the wait ran out is asked for again (then waited for
      -- a millisecond at least), until the busy wait too.
      IF way <> 'locked' AND clock_timestamp() < busy_end THEN
        IF way = 'writes' THEN
          deadline := greatest(deadline, busy_end);
        END IF;
      ELSE
        code := CASE WHEN way = 'locked' THEN 1 ELSE 3 END;
        holder := coalesce(tabengine.te_lock_holder_v2(keys[taken + 1], NOT excl[taken + 1]),
                           tabengine.te_lock_holder_v2(keys[taken + 1], false));
        EXIT;
      END IF;
    END;
  END LOOP;
  WHILE code = 0 AND try_key IS NOT NULL AND NOT tabengine.te_lock_try_v2(try_key, xact, try_excl) LOOP
    holder := tabengine.te_lock_holder_v2(try_key, true);
    IF holder IS NOT NULL THEN
      code := 2;
    ELSIF clock_timestamp() >= busy_end THEN
      code := 3;
    ELSIF gate IS NOT NULL AND tabengine.te_lock_way_v4(try_key, NOT try_excl, gate) = 'writes' THEN
      -- Only writes under way hold the key: they hold the gate too, and
      -- both end with their transactions. Otherwise the key changed hands
      -- just now: it is asked for again at once.
      PERFORM tabengine.te_lock_timeout_v2(busy_end);
      BEGIN
        PERFORM tabengine.te_lock_wait_v2(gate, false, false);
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

// te_lock_take_v4's transaction locks for a write, whose statement fails
// when they are refused: the write's statements sent after it in the same
// round trip then never run, and its transaction can only roll back.
constexpr const char *kWriteFunction = R"sql(
CREATE OR REPLACE FUNCTION tabengine.te_lock_write_v1(
    keys bigint[], excl boolean[], wait_ms integer,
    try_key bigint, try_excl boolean, gate bigint, busy_ms integer)
RETURNS void LANGUAGE plpgsql VOLATILE AS $body$
DECLARE
  taken record;
BEGIN
  SELECT * INTO taken FROM tabengine.te_lock_take_v4(keys, excl, wait_ms, true, try_key, try_excl,
                                                     gate, busy_ms);
  IF taken.code <> 0 THEN
    RAISE EXCEPTION 'the lock is refused' USING ERRCODE = 'TEL0' || taken.code,
                                                DETAIL = coalesce(taken.holder, '');
  END IF;
END
$body$
)sql";

constexpr const char *kEnter = R"sql(
WITH gone AS (
  DELETE FROM tabengine.te_lock_clients
  WHERE pid <> pg_backend_pid() AND pid NOT IN (SELECT pid FROM pg_stat_activity))
INSERT INTO tabengine.te_lock_clients(pid, token, client, since)
VALUES (pg_backend_pid(), ?::bigint, ?, now())
ON CONFLICT (pid) DO UPDATE SET token = EXCLUDED.token, client = EXCLUDED.client,
                                since = EXCLUDED.since
)sql";

}  // namespace

const char kTakeLocks[] = R"sql(
SELECT code, holder FROM tabengine.te_lock_take_v4(?::bigint[], ?::boolean[], ?::integer, ?::boolean,
                                         ?::bigint, ?::boolean, ?::bigint, ?::integer)
)sql";

const char kWriteLocks[] = R"sql(
SELECT tabengine.te_lock_write_v1(?::bigint[], ?::boolean[], ?::integer, ?::bigint, ?::boolean,
                                  ?::bigint, ?::integer)
)sql";

const char kReleaseLocks[] = R"sql(
SELECT count(pg_advisory_unlock(k)) FROM unnest(?::bigint[]) AS k
UNION ALL
SELECT count(pg_advisory_unlock_shared(k)) FROM unnest(?::bigint[]) AS k
)sql";

namespace {

// How often the server looks whether a waiting client is still there.
constexpr const char *kWatchClient =
    "SELECT set_config('client_connection_check_interval', '200', false)";

bool installed(TableDatabase &db) {
  Query query(db, kInstalled);
  return query.next() && query.integer(0) != 0;
}

}  // namespace

void installLockSchema(TableDatabase &db) {
  if (installed(db)) return;
  Transaction transaction(db, TxKind::Write);
  Query(db, "SELECT pg_advisory_xact_lock(?::bigint)").bindInteger(1, kSetupKey).run();
  if (!installed(db)) {
    for (const char *statement : {kSchema, kClients, kHolderFunction, kWayFunction, kTryFunction,
                                  kWaitFunction, kTimeoutFunction, kTakeFunction, kWriteFunction})
      db.execute(statement);
  }
  transaction.commit();
}

void enterLockClient(TableDatabase &db, int64_t token, const std::string &client) {
  installLockSchema(db);
  Query(db, kEnter).bindInteger(1, token).bindText(2, client).run();
  db.execute(kWatchClient);
  // Borrowing a statement prepares it on the connection, so that the first
  // request already costs a single round trip.
  Query prepareTake(db, kTakeLocks);
  Query prepareRelease(db, kReleaseLocks);
  Query prepareWrite(db, kWriteLocks);
}

}  // namespace te
