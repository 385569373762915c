#!/usr/bin/env bash
# Runs cppcheck over every source of the two libraries (zamtable/ and
# zamshare/, with the headers they include) and fails on any finding,
# a file cppcheck could not parse included: cppcheck_check.sh SOURCE_DIR
set -euo pipefail
cd "$1"
if ! command -v cppcheck >/dev/null; then
  echo "cppcheck is not installed (scripts/packages.txt lists it)"
  exit 1
fi
mapfile -t files < <(find zamtable zamshare -name '*.cc' | sort)
includes=(-I zamshare -I zamtable/include -I zamtable/session -I zamtable/tables
  -I zamtable/records -I engine)
cppcheck --std=c++20 --language=c++ --enable=warning,portability --inline-suppr \
  --error-exitcode=1 --quiet --template='{file}:{line}: {severity}: {message} [{id}]' \
  "${includes[@]}" "${files[@]}"
echo "cppcheck_check: ${#files[@]} files analysed, nothing found"
