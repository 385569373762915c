# check_common.sh: what the host checks share, sourced by network_check.sh
# and engine_check.sh: their prerequisites (exit 77, skipped, when the
# machine cannot run them), the run's folder and the processes it started,
# the clean-up that ends them whatever happens, the failure count, and
# small helpers for times, processes and queries on the hosts.
#
# Sourcing it sets `here`, `netns`, `server`, `work` (a new folder),
# `failures` and `started_pids`, and the traps. A check may define
# extra_clean_up, which the clean-up runs before it stops the server.
# shellcheck shell=bash

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
netns=$here/netns
server=$here/server_in_netns
export ZAMTABLE_HOSTS_RELEASE_SECONDS=${ZAMTABLE_HOSTS_RELEASE_SECONDS:-10}
export HOSTS_OWNER_PID=$$
check_name=$(basename "$0" .sh)

skip() {
  echo "$check_name: skipped: $*"
  exit 77
}

[ "$(id -u)" -eq 0 ] || skip "network namespaces need root"
command -v ip >/dev/null || skip "ip is not installed (iproute2)"
command -v nft >/dev/null || skip "nft is not installed (nftables)"
command -v unshare >/dev/null || skip "unshare is not installed (util-linux)"
unshare --net true 2>/dev/null || skip "this machine does not let us make network namespaces"
ip netns list >/dev/null 2>&1 || skip "ip netns is unavailable"
unshare --net nft list tables >/dev/null 2>&1 || skip "nftables does not work inside a network namespace"
if ! command -v psql >/dev/null || ! command -v pg_isready >/dev/null; then
  echo "$check_name: psql and pg_isready are missing (install postgresql-client-15)"
  exit 1
fi

work=$(mktemp -d /tmp/zamtable-hosts.XXXXXX)
failures=0
started_pids=()

# True when PID is a child of this script (so not a process that took the
# pid of one of ours that ended).
our_child() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  local -a fields
  read -r -a fields <<<"${stat##*) }"
  [ "${fields[1]}" = "$$" ]
}

# Ends what this run started, whatever happened.
clean_up() {
  local pid
  for pid in "${started_pids[@]}"; do
    if our_child "$pid"; then kill -KILL "$pid" 2>/dev/null || true; fi
  done
  if declare -F extra_clean_up >/dev/null; then extra_clean_up || true; fi
  "$server" stop "$work" >/dev/null 2>&1 || true
  "$netns" down "$work" >/dev/null 2>&1 || true
  rm -rf -- "$work"
}
trap clean_up EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

fail() {
  echo "$check_name: FAILED: $*"
  failures=$((failures + 1))
}

# Seconds since START (an $EPOCHREALTIME value), with two decimals.
seconds_since() {
  awk -v a="$1" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.2f", b - a }'
}

# True when A <= B, for decimal numbers.
at_most() {
  awk -v a="$1" -v b="$2" 'BEGIN { exit !(a <= b) }'
}

# True when process PID has ended (gone, or a zombie waiting for us).
process_gone() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  stat=${stat##*) }
  [ "${stat%% *}" = Z ]
}

# psql from client host NS as the tests' role: one query, unaligned output.
client_query() {
  local ns=$1 sql=$2
  timeout 30 "$netns" exec "$ns" psql "$HOSTS_SERVER_CONNINFO" -X -At -v ON_ERROR_STOP=1 -c "$sql"
}

# psql on the server host as the cluster's user over its private socket.
server_query() {
  timeout 30 "$netns" exec "$HOSTS_SERVER_NS" runuser -u postgres -- \
    psql -X -At -v ON_ERROR_STOP=1 -h "$HOSTS_SERVER_SOCKET" -p "$HOSTS_SERVER_PORT" -d postgres -c "$1"
}

# True when client host NS reaches the server: pg_isready answers and a
# query sees the client's own address.
reaches() {
  local ns=$1 address=$2
  timeout 30 "$netns" exec "$ns" pg_isready -q -d "$HOSTS_SERVER_CONNINFO" || return 1
  [ "$(client_query "$ns" 'SELECT host(inet_client_addr())' 2>/dev/null)" = "$address" ]
}

# Waits until client host NS reaches the server, at most 150 tries 0.2 s apart.
wait_until_reaches() {
  for _ in $(seq 150); do
    reaches "$1" "$2" && return 0
    sleep 0.2
  done
  return 1
}
