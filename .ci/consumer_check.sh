#!/usr/bin/env bash
# consumer_check.sh: builds the project and installs it, then builds
# examples/consumer against that installed copy through its CMake package
# and through pkg-config, and runs each build with no LD_LIBRARY_PATH:
# the program finds libzamtable through its own run path, and libzamtable
# finds libzamshare and libtabengine beside it. Each run is looked at with
# the installed zamtab.
#
# Two installs: into a temporary prefix (the programs carry a run path to
# it), and, as root, into /usr/local (no run path: the programs rely on
# ldconfig, as the README says). The /usr/local install is removed again,
# file by file from its install manifest, whatever the outcome; it is
# skipped when /usr/local already holds a copy of the libraries.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${ZAMTABLE_JOBS:-$(nproc)}  # parallel build jobs
work=$(mktemp -d)
system_manifest=
# Removes what the /usr/local install put there: its files, then the
# folders that did not exist before it (deepest first), and updates the
# loader's cache.
cleanup() {
  if [ -n "$system_manifest" ]; then
    [ -f "$system_manifest" ] && xargs -d '\n' rm -f <"$system_manifest"
    comm -23 <(find /usr/local -type d | sort) <(sort "$work/folders-before") | sort -r |
      xargs -r -d '\n' rmdir --ignore-fail-on-non-empty
    ldconfig
  fi
  rm -rf "$work"
}
trap cleanup EXIT
unset LD_LIBRARY_PATH

# Runs the consumer twice in a fresh folder (the first run creates its
# table, the second opens it), then shows the table with the installed
# zamtab, which finds the libraries through its own run path.
run_consumer() {
  local program=$1 zamtab=$2 folder dump
  folder=$(mktemp -d "$work/run.XXXX")
  (cd "$folder" && "$program" && "$program")
  dump=$("$zamtab" dump "$folder/consumer_people" --format csv)
  if [ "$dump" != $'Name,Age\r\nAda,36\r' ]; then
    echo "zamtab dump gave: $dump" >&2
    exit 1
  fi
}

# Builds the consumer with CMake and with pkg-config (extra compiler
# arguments after the name) and runs both: check_consumers NAME ARGS...
check_consumers() {
  local name=$1 zamtab=$2; shift 2
  echo "== $name: consumer through find_package(zamtable) =="
  cmake -S "$root/examples/consumer" -B "$work/consumer-$name" ${CMAKE_PREFIX_PATH:+-DCMAKE_PREFIX_PATH="$CMAKE_PREFIX_PATH"} >/dev/null
  cmake --build "$work/consumer-$name" >/dev/null
  run_consumer "$work/consumer-$name/zamtable_consumer" "$zamtab"
  echo "== $name: consumer through pkg-config =="
  # shellcheck disable=SC2046
  cc -std=c11 -Wall -Wextra -Werror -o "$work/consumer-pc-$name" \
    "$root/examples/consumer/consumer.c" $(pkg-config --cflags --libs zamtable) "$@"
  run_consumer "$work/consumer-pc-$name" "$zamtab"
}

echo "== build =="
cmake -S "$root" -B "$work/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZAMTABLE_TESTS=OFF -DZAMTABLE_BENCHMARKS=OFF >/dev/null
cmake --build "$work/build" -j "$jobs" >/dev/null

prefix=$work/prefix
echo "== install into $prefix =="
cmake --install "$work/build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name 'libzamtable.so' -print -quit)")
(
  export CMAKE_PREFIX_PATH=$prefix PKG_CONFIG_PATH=$libdir/pkgconfig
  check_consumers prefix "$prefix/bin/zamtab" -Wl,-rpath,"$libdir"
)
stages=prefix

if [ "$(id -u)" -ne 0 ]; then
  echo "== /usr/local: skipped (needs root) =="
elif [ -n "$(find /usr/local -name 'libzamtable.so*' -print -quit)" ]; then
  echo "== /usr/local: skipped (a copy of the libraries is installed there already) =="
else
  echo "== install into /usr/local, then ldconfig =="
  find /usr/local -type d >"$work/folders-before"
  system_manifest=$work/build/install_manifest.txt
  cmake --install "$work/build" --prefix /usr/local >/dev/null
  ldconfig
  (
    unset CMAKE_PREFIX_PATH PKG_CONFIG_PATH
    check_consumers usr-local /usr/local/bin/zamtab
  )
  stages="$stages and /usr/local"
fi
echo "consumer_check: passed ($stages)"
