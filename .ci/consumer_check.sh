#!/usr/bin/env bash
# consumer_check.sh: builds the project, installs it into a temporary
# prefix, then builds examples/consumer against that installed copy twice
# (through its CMake package and through pkg-config), runs both builds and
# looks at the table they wrote with the installed zamtab.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

echo "== build and install into $prefix =="
cmake -S "$root" -B "$work/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZAMTABLE_TESTS=OFF -DZAMTABLE_BENCHMARKS=OFF >/dev/null
cmake --build "$work/build" -j "$jobs" >/dev/null
cmake --install "$work/build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name 'libzamtable.so' -print -quit)")
export LD_LIBRARY_PATH=$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}

# Runs the consumer twice in a fresh folder (the first run creates its
# table, the second opens it), then shows the table with the installed
# zamtab, which finds the libraries through its own run path.
run_consumer() {
  local program=$1 folder dump
  folder=$(mktemp -d "$work/run.XXXX")
  (cd "$folder" && "$program" && "$program")
  dump=$(env -u LD_LIBRARY_PATH "$prefix/bin/zamtab" dump "$folder/consumer_people" --format csv)
  if [ "$dump" != $'Name,Age\r\nAda,36\r' ]; then
    echo "zamtab dump gave: $dump" >&2
    exit 1
  fi
}

echo "== consumer through find_package(zamtable) =="
cmake -S "$root/examples/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/consumer" >/dev/null
run_consumer "$work/consumer/zamtable_consumer"

echo "== consumer through pkg-config =="
export PKG_CONFIG_PATH=$libdir/pkgconfig
# shellcheck disable=SC2046
cc -std=c11 -Wall -Wextra -Werror -o "$work/consumer_pc" "$root/examples/consumer/consumer.c" \
  $(pkg-config --cflags --libs zamtable)
run_consumer "$work/consumer_pc"
echo "consumer_check: 1 passed, 0 failed"
