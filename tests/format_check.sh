#!/usr/bin/env bash
# Checks that every C and C++ source of the project is formatted with the
# project's .clang-format: format_check.sh SOURCE_DIR
set -euo pipefail
cd "$1"
if ! command -v clang-format >/dev/null; then
  echo "clang-format is not installed"
  exit 1
fi
mapfile -t files < <(find zamshare zamtable engine tests tools bench examples fuzz \
  -name '*.cc' -o -name '*.h' -o -name '*.c' | sort)
clang-format --dry-run --Werror "${files[@]}"
echo "format_check: ${#files[@]} files formatted"
