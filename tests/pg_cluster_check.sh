#!/usr/bin/env bash
# Checks scripts/pg_cluster against a real PostgreSQL 15: start gives a
# server reachable through DIR/env with a password file of mode 0600 and no
# password in env or the server's log; without the password file TCP logins
# are refused; in its database and in the slot databases the role may not
# make databases or write into `public`, but may make schemas; a second
# start keeps the running server; stop removes DIR and leaves no server
# running, and a second stop does nothing; a folder pg_cluster did not
# make is refused and left as it is; a start that fails after the server
# started (psql failing) leaves nothing running and no DIR.
# Exits 77 (skipped) without PostgreSQL 15.
# pg_cluster_check.sh SOURCE_DIR
set -euo pipefail
script=$1/scripts/pg_cluster
bin=/usr/lib/postgresql/15/bin
[ -x "$bin/initdb" ] || { echo "no PostgreSQL 15 here: skipped"; exit 77; }
work=$(mktemp -d /tmp/pg_cluster_check.XXXXXX)
chmod 0755 "$work"
dir=$work/cluster
trap '"$script" stop "$dir" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT

failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}
# A server whose data folder is $1 runs.
running() {
  pgrep -f -- "-D $1/data" >/dev/null
}
# psql as the role; prints what it says, errors too, and never fails.
psql_as_role() {
  "$bin/psql" "$@" -X -w -q -t -A 2>&1 || true
}

"$script" start "$dir" >/dev/null || fail "start"
# shellcheck disable=SC1091
. "$dir/env"
[ "$(stat -c %a "$dir/passfile")" = 600 ] || fail "the password file's mode is $(stat -c %a "$dir/passfile")"
password=$(cut -d: -f5- "$dir/passfile")
[ ${#password} -ge 32 ] || fail "the password is short"
grep -qF -- "$password" "$dir/env" "$dir/log" && fail "the password is in env or the log"
# The role's rights in its database and in each slot database: it logs in,
# may not make databases or write into `public`, and makes tables in its
# schema and schemas of its own.
check_rights() {
  local conninfo=${TABENGINE_TEST_SERVER/dbname=tabengine /dbname=$1 }
  [ "$(psql_as_role "$conninfo" -c 'select current_user')" = tabengine ] || fail "no login as tabengine to $1"
  psql_as_role "$conninfo" -c 'create database other' | grep -q 'permission denied' ||
    fail "the role made a database from $1"
  psql_as_role "$conninfo" -c 'create table public.t (a int)' | grep -q 'permission denied' ||
    fail "the role wrote into public of $1"
  psql_as_role "$conninfo" -c 'create table t (a int)' >/dev/null &&
    [ "$(psql_as_role "$conninfo" -c "select to_regclass('tabengine.t')")" = t ] ||
    fail "the role cannot make tables in its schema in $1"
  psql_as_role "$conninfo" -c 'create schema te_t1' >/dev/null &&
    [ "$(psql_as_role "$conninfo" -c "select to_regnamespace('te_t1') is not null")" = t ] ||
    fail "the role cannot make a schema in $1"
}
for db in tabengine tabengine_slot_0 tabengine_slot_39; do check_rights "$db"; done
[ "$(psql_as_role "$TABENGINE_TEST_SERVER" -c "select count(*) from pg_database where datname like 'tabengine\_slot\_%'")" = 40 ] ||
  fail "not 40 slot databases"
no_passfile=${TABENGINE_TEST_SERVER% passfile=*}
"$bin/psql" "$no_passfile passfile=/dev/null" -X -w -c 'select 1' >/dev/null 2>&1 &&
  fail "a TCP login without the password got in"
first=$TABENGINE_TEST_SERVER
"$script" start "$dir" | grep -q 'already running' || fail "a second start did not keep the server"
. "$dir/env"
[ "$TABENGINE_TEST_SERVER" = "$first" ] || fail "a second start changed env"
"$script" stop "$dir" || fail "stop"
[ -e "$dir" ] && fail "stop left $dir"
running "$dir" && fail "stop left the server running"
"$script" stop "$dir" || fail "a second stop"

mkdir "$work/foreign" && touch "$work/foreign/keep"
"$script" start "$work/foreign" 2>/dev/null && fail "start took a foreign folder"
"$script" stop "$work/foreign" 2>/dev/null && fail "stop took a foreign folder"
[ -e "$work/foreign/keep" ] || fail "a foreign folder lost its file"

# Fails half-way: the server starts, then psql fails.
mkdir "$work/bin"
for tool in initdb pg_ctl postgres; do ln -s "$bin/$tool" "$work/bin/$tool"; done
printf '#!/bin/sh\nexit 3\n' >"$work/bin/psql" && chmod 0755 "$work/bin/psql"
PG_CLUSTER_BIN=$work/bin "$script" start "$dir" >/dev/null 2>&1 && fail "start with a failing psql succeeded"
[ -e "$dir" ] && fail "a failed start left $dir"
running "$dir" && fail "a failed start left the server running"

if [ "$failures" -eq 0 ]; then echo "pg_cluster_check: passed"; else exit 1; fi
