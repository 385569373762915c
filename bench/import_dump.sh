#!/usr/bin/env bash
# Times `zamtab import` and `zamtab dump --format csv` of 100,000 rows
# against the sqlite3 shell doing the same with the same file: `.import`
# into a typed table with the same primary key, and `-csv` of the rows in
# key order, both with the journal in WAL mode and synchronous NORMAL as
# the engine keeps its tables. Prints each time (the best of a few runs)
# and the ratios, against the goals of import within 3x and dump within 2x.
# Exits with 1 only when a step fails (not when a goal is missed).
#
#   bench/import_dump.sh ZAMTAB [ROWS]
set -euo pipefail
zamtab=$(realpath "$1")
rows=${2:-100000}
runs=2
command -v sqlite3 >/dev/null || { echo "import_dump: sqlite3 is not installed" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# The rows in an order that is not the key's, so both sides sort them.
awk -v n="$rows" 'BEGIN {
  print "Id,Name,Age,Height,Born,Notes"
  for (i = 0; i < n; ++i) {
    id = (i * 7919) % n
    printf "%d,name %06d,%d,%.2f,%04d-%02d-%02d,\"a note, %d\"\n", id, id, id % 100,
      150 + (id % 5000) / 100, 1900 + id % 120, 1 + id % 12, 1 + id % 28, id
  }
}' >rows.csv

# Seconds the command takes, the best of $runs runs; `prepare` runs before
# each (untimed).
best_of() {
  local prepare=$1; shift
  local best=""
  for ((run = 0; run < runs; ++run)); do
    eval "$prepare"
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null
    end=$(date +%s.%N)
    best=$(echo "$start $end ${best:-}" | awk '{ t = $2 - $1; if ($3 != "" && $3 < t) t = $3; printf "%.3f", t }')
  done
  echo "$best"
}

fresh_zamtab='rm -f people.*'
zamtab_import() {
  "$zamtab" import people rows.csv --progress never \
    --create "Id:N,Name:A20,Age:S,Height:N,Born:D,Notes:M40" --key 1
}
fresh_sqlite='rm -f lite.db lite.db-wal lite.db-shm'
sqlite_import() {
  sqlite3 lite.db "PRAGMA journal_mode=WAL" "PRAGMA synchronous=NORMAL" \
    "CREATE TABLE people(Id REAL PRIMARY KEY, Name TEXT, Age INTEGER, Height REAL, Born TEXT, Notes TEXT)" \
    ".import --csv --skip 1 rows.csv people"
}

zi=$(best_of "$fresh_zamtab" zamtab_import)
si=$(best_of "$fresh_sqlite" sqlite_import)
zd=$(best_of : "$zamtab" dump people --format csv)
sd=$(best_of : sqlite3 -csv -header lite.db "PRAGMA synchronous=NORMAL" \
  "SELECT * FROM people ORDER BY Id")

# Both sides hold the same rows.
[[ $("$zamtab" dump people --format csv | wc -l) -eq $((rows + 1)) ]]
[[ $(sqlite3 lite.db "SELECT count(*) FROM people") -eq $rows ]]

report() {  # name zamtab-seconds sqlite-seconds goal
  awk -v name="$1" -v z="$2" -v s="$3" -v goal="$4" 'BEGIN {
    ratio = s > 0 ? z / s : 0
    printf "%-28s zamtab %7.3f s   sqlite3 %7.3f s   ratio %5.1f (goal %s: %s)\n", name, z, s,
      ratio, goal, ratio <= goal ? "met" : "missed"
  }'
}
echo "Import and dump of $rows rows (best of $runs runs):"
report "import (keyed table)" "$zi" "$si" 3
report "dump --format csv" "$zd" "$sd" 2
