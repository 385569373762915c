#!/usr/bin/env bash
# Checks the host tests' network and server (tests/hosts/netns and
# server_in_netns): every client host reaches the server with the password
# file and nothing else gets in; a cut client cannot reach it while the
# others can, and reaches it again once mended; the session of a client
# that vanished (cut, its process frozen) releases its advisory lock within
# the release bound; fast and immediate restarts come back and drop the
# locks held before them; a half-made network and a network whose owner
# was killed are removed; after the end no namespace, process or folder of
# the run is left and the machine's own addresses, routes and rules are as
# they were. Prints the seconds it measured.
#
# Exit 77 (skipped) when not root or when network namespaces or nftables
# are unavailable. ZAMTABLE_HOSTS_RELEASE_SECONDS sets the release bound
# (10 s here by default, to keep the check short).
set -euo pipefail

advisory_key=190019     # the advisory lock the holder sessions take
# shellcheck source=check_common.sh
. "$(dirname "$0")/check_common.sh"
trap '' PIPE  # a holder session that ended makes a write to its fifo fail, not the check

# The other networks this check makes: a half-made one and an abandoned one.
extra_clean_up() {
  "$netns" down "$work/half" >/dev/null 2>&1 || true
  "$netns" down "$work/left" >/dev/null 2>&1 || true
}

# The machine's own network as `ip` and `nft` list it, without lifetimes.
machine_network() {
  ip -o addr show | sed 's/valid_lft.*//'
  ip route show table all
  ip rule show
  nft list ruleset
  ip netns list | awk '{ print $1 }' | grep -v '^zh[0-9a-f]\{8\}-' || true
}

# How many sessions come from ADDRESS, and how many advisory locks of the
# holders' key are granted, as "SESSIONS LOCKS".
holder_state() {
  server_query "SELECT (SELECT count(*) FROM pg_stat_activity WHERE host(client_addr) = '$1'),
                       (SELECT count(*) FROM pg_locks WHERE locktype = 'advisory'
                          AND objid = $advisory_key AND granted)" | tr '|' ' '
}

# Opens a session from client host NS that takes the advisory lock and then
# waits for more input on a fifo; sets holder_pid and holder_fd (the fifo's
# writing end, which keeps the session open until it is closed).
open_holder() {
  local ns=$1 fifo=$work/holder.$RANDOM
  mkfifo "$fifo"
  "$netns" exec "$ns" psql "$HOSTS_SERVER_CONNINFO" -X -q -v ON_ERROR_STOP=1 <"$fifo" >"$fifo.out" 2>&1 &
  holder_pid=$!
  started_pids+=("$holder_pid")
  exec {holder_fd}>"$fifo"
  echo "SELECT pg_advisory_lock($advisory_key);" >&"$holder_fd" || true
  for _ in $(seq 100); do
    [ "$(holder_state "$2" | cut -d' ' -f2)" = 1 ] && return 0
    sleep 0.1
  done
  fail "the holder session from $ns did not get the advisory lock: $(cat "$fifo.out")"
  return 1
}

close_holder() {
  exec {holder_fd}>&-
  if our_child "$holder_pid"; then kill -KILL "$holder_pid" 2>/dev/null || true; fi
  wait "$holder_pid" 2>/dev/null || true
}

# A half-made network is undone by `up` itself, and `down` is safe on it.
check_half_made_network() {
  local half=$work/half status=0
  NETNS_FAIL_AFTER=2 "$netns" up "$half" >"$work/half.out" 2>&1 || status=$?
  [ "$status" -ne 0 ] || fail "netns up with NETNS_FAIL_AFTER=2 succeeded"
  local prefix
  prefix=$(cat "$half/.zamtable-hosts" 2>/dev/null || true)
  [ -n "$prefix" ] || { fail "the half-made run left no marker: $(cat "$work/half.out")"; return; }
  if ip netns list | grep -q "^$prefix-"; then
    fail "a half-made network left namespaces: $(ip netns list | grep "^$prefix-" | tr '\n' ' ')"
  fi
  [ ! -e "$half/hosts.env" ] || fail "a half-made network left hosts.env"
  [ ! -e "/run/zamtable-hosts/$prefix" ] || fail "a half-made network stayed registered"
  "$netns" down "$half" || fail "netns down after a half-made up failed"
  "$netns" down "$half" || fail "a second netns down after a half-made up failed"
}

# A network whose owner was killed is removed by the next `up`, with the
# processes inside it and its folder. Starts that network; the main `up`
# must remove it, which check_abandoned_network_gone verifies.
make_abandoned_network() {
  local owner
  sleep 300 &
  owner=$!
  started_pids+=("$owner")
  HOSTS_OWNER_PID=$owner "$netns" up "$work/left" >/dev/null
  # shellcheck disable=SC1091
  left_prefix=$(. "$work/left/hosts.env" && echo "$HOSTS_PREFIX")
  "$netns" exec "$left_prefix-c1" sleep 300 &
  left_sleeper=$!
  started_pids+=("$left_sleeper")
  for _ in $(seq 100); do
    ip netns pids "$left_prefix-c1" | grep -qx "$left_sleeper" && break
    sleep 0.1
  done
  kill -KILL "$owner"
  wait "$owner" 2>/dev/null || true
}

check_abandoned_network_gone() {
  if ip netns list | grep -q "^$left_prefix-"; then
    fail "the network of a killed owner is still there"
  fi
  for _ in $(seq 50); do
    process_gone "$left_sleeper" && break
    sleep 0.1
  done
  process_gone "$left_sleeper" || fail "a process in the network of a killed owner still runs"
  wait "$left_sleeper" 2>/dev/null || true
  [ ! -e "$work/left" ] || fail "the folder of a killed owner's network is still there"
}

# Only the tests' role gets in, only with its password.
check_logins() {
  local conninfo="host=$HOSTS_SERVER_ADDR port=$HOSTS_SERVER_PORT dbname=tabengine user=tabengine"
  local out
  conninfo+=" passfile=$work/wrong.pass connect_timeout=5"
  printf '%s:*:*:*:not-the-password\n' "$HOSTS_SERVER_ADDR" >"$work/wrong.pass"
  chmod 0600 "$work/wrong.pass"
  if out=$(timeout 30 "$netns" exec "$HOSTS_CLIENT1_NS" psql "$conninfo" -X -Atc 'SELECT 1' 2>&1); then
    fail "a wrong password got in"
  else
    grep -q 'password authentication failed' <<<"$out" || fail "a wrong password: unexpected refusal: $out"
  fi
  if out=$(timeout 30 "$netns" exec "$HOSTS_CLIENT1_NS" psql \
    "host=$HOSTS_SERVER_ADDR port=$HOSTS_SERVER_PORT dbname=postgres user=postgres connect_timeout=5" \
    -X -Atc 'SELECT 1' 2>&1); then
    fail "the cluster's superuser got in over the network"
  else
    grep -q 'no pg_hba.conf entry' <<<"$out" || fail "the superuser over the network: unexpected refusal: $out"
  fi
}

# Runs a command that must be refused: a non-zero exit, standard error
# naming WORDS, and nothing made. expect_refusal WORDS CMD...
expect_refusal() {
  local words=$1 out
  shift
  if out=$("$@" 2>&1); then
    fail "accepted: $*"
  elif ! grep -qF -- "$words" <<<"$out"; then
    fail "refused without '$words': $* said: $out"
  fi
}

# Bad input gets a clear refusal and changes nothing (the network is up,
# the server not yet).
check_bad_input() {
  expect_refusal "only letters, digits" "$netns" up "$work/bad path"
  expect_refusal "already has a network" "$netns" up "$work"
  expect_refusal "not a client host" "$netns" cut "$HOSTS_SERVER_NS"
  expect_refusal "not a host of this network" "$netns" exec "/bin/$HOSTS_CLIENT1_NS" true
  expect_refusal "belongs to no running network" "$netns" mend zh00000000-c1
  expect_refusal "whole seconds" env ZAMTABLE_HOSTS_RELEASE_SECONDS=5s "$server" start "$work"
  expect_refusal "from 8 to 3600" env ZAMTABLE_HOSTS_RELEASE_SECONDS=7 "$server" start "$work"
  expect_refusal "no server runs" "$server" restart-fast "$work"
  [ ! -e "$work/server" ] || fail "a refused start left $work/server"
  local ours
  ours=$(grep -l "^$$ " /run/zamtable-hosts/* 2>/dev/null || true)
  [ "$ours" = "/run/zamtable-hosts/$HOSTS_PREFIX" ] || fail "refused commands registered runs: $ours"
  "$netns" status "$work" >/dev/null || fail "the network is not whole after refused commands"
}

check_every_client_reaches() {
  local i ns address
  for i in 1 2 3 4; do
    ns=HOSTS_CLIENT${i}_NS address=HOSTS_CLIENT${i}_ADDR
    reaches "${!ns}" "${!address}" || fail "client host $i (${!ns}) does not reach the server"
  done
}

# A cut client fails at once (within its connect timeout) while the others
# reach the server; mended, it reaches the server again.
check_cut_and_mend() {
  local started out i ns address
  "$netns" cut "$HOSTS_CLIENT1_NS"
  out=$("$netns" status "$work")
  grep -q "^$HOSTS_CLIENT1_NS: .*(cut)" <<<"$out" || fail "status does not show client 1 cut: $out"
  started=$EPOCHREALTIME
  if out=$(timeout 60 "$netns" exec "$HOSTS_CLIENT1_NS" psql "$HOSTS_SERVER_CONNINFO" -X -Atc 'SELECT 1' 2>&1); then
    fail "a cut client reached the server"
  fi
  echo "network_check: a cut client is refused after $(seconds_since "$started") s: ${out%%$'\n'*}"
  for i in 2 3 4; do
    ns=HOSTS_CLIENT${i}_NS address=HOSTS_CLIENT${i}_ADDR
    reaches "${!ns}" "${!address}" || fail "client host $i does not reach the server while client 1 is cut"
  done
  "$netns" mend "$HOSTS_CLIENT1_NS"
  wait_until_reaches "$HOSTS_CLIENT1_NS" "$HOSTS_CLIENT1_ADDR" || fail "a mended client does not reach the server"
}

# The session of a client that vanishes (cut, and its psql frozen) loses
# its advisory lock within the release bound; another client then gets it.
check_vanished_client_released() {
  local started state
  open_holder "$HOSTS_CLIENT2_NS" "$HOSTS_CLIENT2_ADDR" || return 0
  [ "$(client_query "$HOSTS_CLIENT3_NS" "SELECT pg_try_advisory_lock($advisory_key)")" = f ] ||
    fail "another client got the advisory lock while its holder was there"
  "$netns" cut "$HOSTS_CLIENT2_NS"
  kill -STOP "$holder_pid"
  started=$EPOCHREALTIME
  for _ in $(seq $((ZAMTABLE_HOSTS_RELEASE_SECONDS * 10 + 100))); do
    state=$(holder_state "$HOSTS_CLIENT2_ADDR")
    [ "$state" = "0 0" ] && break
    sleep 0.1
  done
  release_seconds=$(seconds_since "$started")
  if [ "$state" != "0 0" ]; then
    fail "the vanished client's session still holds its lock after $release_seconds s (sessions, locks: $state)"
  elif ! at_most "$release_seconds" "$ZAMTABLE_HOSTS_RELEASE_SECONDS"; then
    fail "the vanished client's lock was released after $release_seconds s, beyond the bound of $ZAMTABLE_HOSTS_RELEASE_SECONDS s"
  fi
  release_reason=$(grep -o 'could not receive data from client: .*\|idle-session timeout' "$HOSTS_SERVER_LOG" | tail -n 1 || true)
  [ "$(client_query "$HOSTS_CLIENT3_NS" "SELECT pg_try_advisory_lock($advisory_key)")" = t ] ||
    fail "another client did not get the lock after the vanished client's session ended"
  close_holder
  "$netns" mend "$HOSTS_CLIENT2_NS"
  wait_until_reaches "$HOSTS_CLIENT2_NS" "$HOSTS_CLIENT2_ADDR" || fail "client 2 does not reach the server once mended"
}

# A restart in MODE comes back for every client, and the lock a session
# held before it is gone.
check_restart() {
  local mode=$1 started i ns address
  open_holder "$HOSTS_CLIENT4_NS" "$HOSTS_CLIENT4_ADDR" || return 0
  started=$EPOCHREALTIME
  "$server" "restart-$mode" "$work" || fail "restart -m $mode failed"
  for i in 1 2 3 4; do
    ns=HOSTS_CLIENT${i}_NS address=HOSTS_CLIENT${i}_ADDR
    wait_until_reaches "${!ns}" "${!address}" || fail "client host $i does not reach the server after restart -m $mode"
  done
  restart_seconds[$mode]=$(seconds_since "$started")
  [ "$(holder_state "$HOSTS_CLIENT4_ADDR")" = "0 0" ] ||
    fail "a session or its lock from before restart -m $mode is still there"
  [ "$(client_query "$HOSTS_CLIENT1_NS" "SELECT pg_try_advisory_lock($advisory_key)")" = t ] ||
    fail "the lock held before restart -m $mode was not free after it"
  close_holder
}

# After stop and down: no namespace, process, registry entry or folder of
# the run, and the machine's network as it was.
check_all_gone() {
  local pids=() ns pid postmaster
  postmaster=$(head -n 1 "$work/server/data/postmaster.pid")
  for ns in $HOSTS_SERVER_NS $HOSTS_CLIENT_NS $HOSTS_BRIDGE_NS; do
    mapfile -t -O "${#pids[@]}" pids < <(ip netns pids "$ns")
  done
  "$server" stop "$work" || fail "server_in_netns stop failed"
  "$server" stop "$work" || fail "a second server_in_netns stop failed"
  "$netns" down "$work" || fail "netns down failed"
  "$netns" down "$work" || fail "a second netns down failed"
  if ip netns list | grep -q "^$HOSTS_PREFIX-"; then
    fail "namespaces are left: $(ip netns list | grep "^$HOSTS_PREFIX-" | tr '\n' ' ')"
  fi
  for pid in "$postmaster" "${pids[@]}"; do
    process_gone "$pid" || fail "process $pid of the run still runs: $(tr '\0' ' ' <"/proc/$pid/cmdline")"
  done
  if [ -e "$work/server" ] || [ -e "$work/passfile" ]; then fail "the server's files are left in $work"; fi
  [ ! -e "$work/hosts.env" ] || fail "hosts.env is left"
  [ ! -e "/run/zamtable-hosts/$HOSTS_PREFIX" ] || fail "the run is still registered"
  [ "$(machine_network)" = "$machine_before" ] || fail "the machine's own network changed:
$(diff <(echo "$machine_before") <(machine_network) || true)"
}

machine_before=$(machine_network)
check_half_made_network
make_abandoned_network

"$netns" up "$work"
check_abandoned_network_gone
# shellcheck disable=SC1091
. "$work/hosts.env"
check_bad_input
"$server" start "$work"
# shellcheck disable=SC1091
. "$work/server.env"

check_every_client_reaches
check_logins
check_cut_and_mend
release_seconds=
release_reason=
check_vanished_client_released
declare -A restart_seconds=()
check_restart fast
check_restart immediate
check_all_gone

echo "network_check: release bound $HOSTS_RELEASE_SECONDS s (keepalives give up after $HOSTS_KEEPALIVE_SECONDS s)"
echo "network_check: a vanished client's lock released after ${release_seconds:-?} s (${release_reason:-no reason logged})"
echo "network_check: every client back after restart -m fast in ${restart_seconds[fast]:-?} s," \
  "after restart -m immediate in ${restart_seconds[immediate]:-?} s"
if [ "$failures" -ne 0 ]; then
  echo "network_check: $failures failed"
  exit 1
fi
echo "network_check: passed"
