#!/usr/bin/env bash
# Checks the engine on the four client hosts of a network of namespaces
# (netns, server_in_netns), each host running the host client
# (host_client, the first argument):
# - a client host that vanishes (cut from the server, its processes
#   frozen) while holding a record lock, a table lock, and a full lock with
#   a write batch open: the other hosts' requests are refused naming it
#   until its session ends, within the release bound; what it committed
#   stays, what its open batch held never shows;
# - fair waits: 8 clients on the 4 hosts doing locked read-modify-write
#   on 3 records, asking again at once when refused, for 30 s: no call
#   fails, the counters add up to the updates made, and the least-served
#   client makes at least half the mean;
# - 20 server restarts (10 fast, 10 immediate) under writes from the four
#   hosts: every writer carries on after each, every write acknowledged is
#   there and whole, and no record holds anything else; a record lock held
#   across each restart is gone after it (another host gets it) and its
#   holder's locked write fails with a clear result (the lost connection,
#   then the lock that ended), never landing.
# Prints the figures at the end: release times after the cut, calls
# failed and recovered per restart, updates per client.
#
# Exit 77 (skipped) when not root or when network namespaces or nftables
# are unavailable. ZAMTABLE_HOSTS_RELEASE_SECONDS sets the release bound
# (10 s here by default).
set -euo pipefail

# shellcheck source=check_common.sh
. "$(dirname "$0")/check_common.sh"

client=${1:-}
[ -x "$client" ] || {
  echo "engine_check: usage: engine_check.sh HOST_CLIENT (the host client program)"
  exit 2
}
fair_clients_per_host=2
fair_seconds=30
restarts=20        # half fast, half immediate
writer_seconds=600 # a cap: the writers are stopped once the restarts are done
write_seconds_between=1 # writing between a restart's recovery and the next
vanished="vanished-c2"

# Runs the host client on host NS as client NAME: on NS NAME ROLE ARGS...
on() {
  local ns=$1
  shift
  "$netns" exec "$ns" "$client" "$@"
}

# Waits, at most SECONDS, until file FILE has a line matching PATTERN.
wait_for_line() {
  local file=$1 pattern=$2 seconds=$3
  for _ in $(seq $((seconds * 10))); do
    grep -q -- "$pattern" "$file" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# Waits, at most SECONDS, for the started process PID to end; gives its
# exit code (124 when it had to be killed).
wait_bounded() {
  local pid=$1 seconds=$2 status=0
  for _ in $(seq $((seconds * 10))); do
    process_gone "$pid" && break
    sleep 0.1
  done
  if ! process_gone "$pid"; then
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    return 124
  fi
  wait "$pid" || status=$?
  return "$status"
}

# Starts the host client in the background on NS, its output in FILE:
# start_on NS FILE NAME ROLE ARGS... Sets started_pid, the client's own
# pid (netns exec runs it in its place).
start_on() {
  local ns=$1 file=$2
  shift 2
  "$netns" exec "$ns" "$client" "$@" >"$file" 2>&1 &
  started_pid=$!
  started_pids+=("$started_pid")
}

make_tables() {
  local table
  for table in held_record held_table held_batch; do
    on "$HOSTS_CLIENT1_NS" setup create "$table" counters 3 >/dev/null
  done
  on "$HOSTS_CLIENT1_NS" setup create fair counters 3 >/dev/null
  on "$HOSTS_CLIENT1_NS" setup create writes tagged >/dev/null
  on "$HOSTS_CLIENT1_NS" setup create restart_locks counters 1 >/dev/null
}

# The three locks the vanishing host holds, and the requests of the
# others that meet them: "TABLE HELD-AS ASKED-AS".
vanished_locks=(
  "held_record record:2 record:2"
  "held_table table:2 table:2"
  "held_batch batch record:1"
)

# Checks that every refusal in an await's output FILE named the vanished
# host, that it was granted, and sets granted_at (seconds since the cut).
check_await_output() {
  local file=$1 what=$2 cut_at=$3 granted_epoch
  if grep '^refused' "$file" | grep -v " by $vanished\$" >/dev/null; then
    fail "$what: a refusal did not name $vanished: $(grep '^refused' "$file" | grep -v " by $vanished\$")"
  fi
  grep -q "^refused .* by $vanished\$" "$file" || fail "$what: never refused by $vanished: $(cat "$file")"
  granted_epoch=$(sed -n 's/^granted after .* s at \([0-9.]*\)$/\1/p' "$file")
  if [ -z "$granted_epoch" ]; then
    fail "$what: not granted: $(cat "$file")"
    granted_at=
    return
  fi
  granted_at=$(awk -v a="$cut_at" -v b="$granted_epoch" 'BEGIN { printf "%.2f", b - a }')
  at_most "$granted_at" "$HOSTS_RELEASE_SECONDS" ||
    fail "$what: granted $granted_at s after the cut, beyond the bound of $HOSTS_RELEASE_SECONDS s"
}

# A host that vanishes holding locks: refused requests name it until its
# session ends; its commits stay, its open batch never shows.
check_vanished_holder() {
  local entry table held asked holders=() tries=() awaits=() i cut_at out
  for entry in "${vanished_locks[@]}"; do
    read -r table held asked <<<"$entry"
    start_on "$HOSTS_CLIENT2_NS" "$work/hold.$table" "$vanished" hold "$table" "$held"
    holders+=("$started_pid")
  done
  for entry in "${vanished_locks[@]}"; do
    read -r table held asked <<<"$entry"
    wait_for_line "$work/hold.$table" '^held' 30 || {
      fail "the holder of $held on $table did not report: $(cat "$work/hold.$table")"
      return
    }
  done
  # Asked side by side, so that the holders are cut soon: a session idle
  # for the release bound ends of itself.
  for entry in "${vanished_locks[@]}"; do
    read -r table held asked <<<"$entry"
    start_on "$HOSTS_CLIENT3_NS" "$work/try.$table" asker try "$table" "$asked"
    tries+=("$started_pid")
  done
  for i in "${!tries[@]}"; do wait_bounded "${tries[$i]}" 30 || true; done
  for entry in "${vanished_locks[@]}"; do
    read -r table held asked <<<"$entry"
    out=$(cat "$work/try.$table")
    [ "$out" = "refused $(lock_refusal "$held") by $vanished" ] ||
      fail "$asked on $table while its holder is there: $out"
  done
  cut_at=$EPOCHREALTIME
  "$netns" cut "$HOSTS_CLIENT2_NS"
  kill -STOP "${holders[@]}"
  i=0
  for entry in "${vanished_locks[@]}"; do
    read -r table held asked <<<"$entry"
    start_on "${askers[$((i % 2))]}" "$work/await.$table" "asker$i" await "$table" "$asked" \
      $((HOSTS_RELEASE_SECONDS + 30))
    awaits+=("$started_pid")
    i=$((i + 1))
  done
  for i in "${!awaits[@]}"; do
    wait_bounded "${awaits[$i]}" $((HOSTS_RELEASE_SECONDS + 60)) || true
  done
  release_figures=()
  for entry in "${vanished_locks[@]}"; do
    read -r table held asked <<<"$entry"
    check_await_output "$work/await.$table" "$asked on $table (held as $held)" "$cut_at"
    release_figures+=("$held ${granted_at:-?} s")
  done
  check_vanished_commits
  kill -KILL "${holders[@]}" 2>/dev/null || true
  for i in "${holders[@]}"; do wait "$i" 2>/dev/null || true; done
  "$netns" mend "$HOSTS_CLIENT2_NS"
  wait_until_reaches "$HOSTS_CLIENT2_NS" "$HOSTS_CLIENT2_ADDR" || fail "client 2 does not reach the server once mended"
}

# The refusal a request meets from a holder of HELD: a record lock's or a
# table lock's.
lock_refusal() {
  case $1 in
    record:*) echo "Record is locked (9)" ;;
    *) echo "Table is locked (119)" ;;
  esac
}

# What the vanished host committed is there; what its batch held is not.
check_vanished_commits() {
  local dump
  dump=$(on "$HOSTS_CLIENT4_NS" reader dump held_record)
  grep -qx "2 1 $vanished" <<<"$dump" || fail "the locked record's committed update is lost: $dump"
  dump=$(on "$HOSTS_CLIENT4_NS" reader dump held_table)
  grep -qx "1000 1 $vanished" <<<"$dump" || fail "a record committed under a table lock is lost: $dump"
  dump=$(on "$HOSTS_CLIENT4_NS" reader dump held_batch)
  grep -qx "1000 1 $vanished" <<<"$dump" || fail "a record committed before the batch is lost: $dump"
  if grep -q '^1001 ' <<<"$dump"; then fail "a record of the batch never committed shows: $dump"; fi
}

# Fair waits: locked read-modify-write from 8 clients on 4 hosts.
check_fair_waits() {
  local ns n=0 pids=() status
  for ns in $HOSTS_CLIENT_NS; do
    for _ in $(seq "$fair_clients_per_host"); do
      n=$((n + 1))
      start_on "$ns" "$work/rmw.$n" "rmw$n" rmw fair "$fair_seconds"
      pids+=("$started_pid")
    done
  done
  for n in "${!pids[@]}"; do
    status=0
    wait_bounded "${pids[$n]}" $((fair_seconds + 60)) || status=$?
    [ "$status" -eq 0 ] || fail "rmw client $((n + 1)) ended with $status: $(cat "$work/rmw.$((n + 1))")"
  done
  local counted
  counted=$(on "$HOSTS_CLIENT1_NS" reader dump fair | awk '{ sum += $2 } END { print sum + 0 }')
  fair_updates=$(cat "$work"/rmw.* | awk '$1 == "updates" { printf "%s%s", sep, $2; sep = " " }')
  awk -v counted="$counted" -v clients="${#pids[@]}" '
    $1 == "updates" { updates += $2; failures += $4; seen++; u[seen] = $2 }
    $1 == "failed" { print "rmw: " $0 }
    END {
      if (seen != clients) { print "rmw: " seen " of " clients " clients reported"; exit 1 }
      if (failures) { print "rmw: " failures " calls failed"; exit 1 }
      if (updates != counted) { print "rmw: " updates " updates made, the counters hold " counted; exit 1 }
      mean = updates / seen; least = u[1]
      for (i in u) if (u[i] < least) least = u[i]
      if (least < mean / 2) { print "rmw: the least-served client made " least ", below half the mean " mean; exit 1 }
    }' "$work"/rmw.* >"$work/rmw.verdict" || fail "fair waits: $(cat "$work/rmw.verdict")"
  fair_total=$counted
}

# How many acknowledged writes writer I's log holds.
acks_of() {
  local lines
  lines=$({ wc -l <"$work/writes.$1.log"; } 2>/dev/null || echo 1)
  echo $((lines - 1))
}

# Waits, at most SECONDS, until writer I has acknowledged more than COUNT.
wait_for_acks() {
  local i=$1 count=$2 seconds=$3
  for _ in $(seq $((seconds * 10))); do
    [ "$(acks_of "$i")" -gt "$count" ] && return 0
    sleep 0.1
  done
  return 1
}

# Before restart R: a host (the next in turn) locks record 1 of
# restart_locks and updates it. Sets restart_holder.
hold_before_restart() {
  local hosts
  read -r -a hosts <<<"$HOSTS_CLIENT_NS"
  start_on "${hosts[$(($1 % 4))]}" "$work/restart_hold.$1" restart-holder hold restart_locks record:1
  restart_holder=$started_pid
  wait_for_line "$work/restart_hold.$1" '^held' 30 ||
    fail "the holder before restart $1 did not report: $(cat "$work/restart_hold.$1")"
}

# After restart R (MODE): the lock held before it is gone (another host
# gets it); the holder's locked write fails, first as the lost connection
# and then, connected again, as a lock that has ended; the record holds
# the updates made under the locks only (one a restart).
check_lock_after_restart() {
  local r=$1 mode=$2 out writes attempt
  out=$(on "$HOSTS_CLIENT1_NS" asker try restart_locks record:1)
  [ "$out" = granted ] || fail "the lock held before restart $r (-m $mode) is not free after it: $out"
  for attempt in 1 2; do
    kill -USR1 "$restart_holder"
    for _ in $(seq 300); do
      writes=$(grep -c '^write' "$work/restart_hold.$r" || true)
      [ "$writes" -ge "$attempt" ] && break
      sleep 0.1
    done
  done
  mapfile -t writes < <(grep '^write' "$work/restart_hold.$r" || true)
  case ${writes[0]:-} in
    "write refused "*) ;;
    *) fail "the first locked write after restart $r (-m $mode) did not fail: ${writes[0]:-nothing}" ;;
  esac
  [ "${writes[1]:-}" = "write refused Invalid lock handle (110)" ] ||
    fail "the second locked write after restart $r (-m $mode) was not refused as a lock that ended: ${writes[1]:-nothing}"
  lock_lost_results+=("${writes[0]#write refused }, then ${writes[1]#write refused }")
  kill -TERM "$restart_holder" 2>/dev/null || true
  wait_bounded "$restart_holder" 30 || true
  out=$(on "$HOSTS_CLIENT1_NS" reader dump restart_locks | awk '$1 == 1 { print $2 }')
  [ "$out" = "$r" ] || fail "after restart $r the locked record counts $out updates, not $r"
}

# Server restarts under writes from the four hosts.
check_restarts() {
  local i ns pids=() r mode before=() status logs=() started back
  # Every acknowledged commit must survive an immediate restart too.
  server_query "ALTER SYSTEM SET synchronous_commit = on" >/dev/null
  server_query "SELECT pg_reload_conf()" >/dev/null
  i=0
  for ns in $HOSTS_CLIENT_NS; do
    i=$((i + 1))
    start_on "$ns" "$work/writer.$i" "writer$i" writer writes "W$i" "$work/writes.$i.log" "$writer_seconds"
    pids+=("$started_pid")
    logs+=("$work/writes.$i.log")
  done
  for i in 1 2 3 4; do wait_for_acks "$i" 0 30 || fail "writer $i acknowledged nothing"; done
  for r in $(seq "$restarts"); do
    mode=fast
    [ $((r % 2)) -eq 0 ] && mode=immediate
    hold_before_restart "$r"
    started=$EPOCHREALTIME
    "$server" "restart-$mode" "$work" >/dev/null || fail "restart $r (-m $mode) failed"
    back=$(seconds_since "$started")
    for i in 1 2 3 4; do before[i]=$(acks_of "$i"); done
    for i in 1 2 3 4; do
      wait_for_acks "$i" "${before[$i]}" 60 || fail "writer $i wrote nothing after restart $r (-m $mode)"
    done
    check_lock_after_restart "$r" "$mode"
    echo "engine_check: restart $r (-m $mode): back in $back s, every writer on again after $(seconds_since "$started") s"
    sleep "$write_seconds_between"
  done
  kill -TERM "${pids[@]}" 2>/dev/null || true
  for i in "${!pids[@]}"; do
    status=0
    wait_bounded "${pids[$i]}" 90 || status=$?
    [ "$status" -eq 0 ] || fail "writer $((i + 1)) ended with $status: $(cat "$work/writer.$((i + 1))")"
  done
  status=0
  on "$HOSTS_CLIENT1_NS" checker verify writes "${logs[@]}" >"$work/verify" 2>&1 || status=$?
  [ "$status" -eq 0 ] || fail "the writes after $restarts restarts: $(cat "$work/verify")"
  verify_figures=$(sed -n 's/^verify //p' "$work/verify" | head -n 1)
  restart_figures=$(awk -v restarts="$restarts" '
    $1 == "writer" && $3 == "acknowledged" { acked += $4; failed += $6; outages += $8; recovered += $10;
      if ($12 > longest) longest = $12 }
    END { printf "%d writes acknowledged; per restart %.1f calls failed, %.1f outages, %.1f recovered (longest outage %d ms)",
      acked, failed / restarts, outages / restarts, recovered / restarts, longest }' "$work"/writer.*)
  failure_texts=$(awk '$1 == "failed" { n = $2 + 0; $1 = ""; $2 = ""; count[substr($0, 3)] += n }
    END { for (text in count) { printf "%s%s x%d", sep, text, count[text]; sep = "; " } }' "$work"/writer.*)
}

"$netns" up "$work" >/dev/null
# shellcheck disable=SC1091
. "$work/hosts.env"
"$server" start "$work" >/dev/null
# shellcheck disable=SC1091
. "$work/server.env"
TABENGINE_SERVER=$HOSTS_SERVER_CONNINFO
export TABENGINE_SERVER
askers=("$HOSTS_CLIENT3_NS" "$HOSTS_CLIENT4_NS")

release_figures=()
fair_updates=
fair_total=
restart_figures=
failure_texts=
verify_figures=
lock_lost_results=()
restart_holder=
make_tables
check_vanished_holder
check_fair_waits
check_restarts

echo "engine_check: release bound $HOSTS_RELEASE_SECONDS s (keepalives give up after $HOSTS_KEEPALIVE_SECONDS s)"
echo "engine_check: a vanished host's locks granted to others after the cut: $(
  IFS=,
  echo "${release_figures[*]}"
)"
echo "engine_check: fair waits, $fair_seconds s, updates per client: ${fair_updates:-?} (counters hold ${fair_total:-?})"
echo "engine_check: $restarts restarts under 4 writers: ${restart_figures:-?}"
echo "engine_check: the failed calls' results: ${failure_texts:-none}"
echo "engine_check: the writes checked after the restarts: ${verify_figures:-?}"
echo "engine_check: a locked write twice after a restart, the lock taken before it: $(
  printf '%s\n' "${lock_lost_results[@]}" | sort | uniq -c | awk '{ n = $1; $1 = ""; printf "%s%s x%d", sep, substr($0, 2), n; sep = "; " }'
)"
if [ "$failures" -ne 0 ]; then
  echo "engine_check: $failures failed"
  exit 1
fi
echo "engine_check: passed"
