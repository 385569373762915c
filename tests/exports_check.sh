#!/usr/bin/env bash
# Checks that each shipped library exports exactly its interface and
# nothing else of its own: exports_check.sh LIBRARY NAME...
set -euo pipefail
library=$1; shift
expected=$(printf '%s\n' "$@" | sort)
actual=$(nm -D --defined-only "$library" | awk '$2 ~ /^[TDBRVW]$/ {print $3}' | sort)
if [ "$actual" != "$expected" ]; then
  echo "exports of $library differ:"
  diff <(echo "$expected") <(echo "$actual") || true
  exit 1
fi
echo "$(basename "$library"): exactly its $# exports"
