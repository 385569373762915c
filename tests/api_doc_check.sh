#!/usr/bin/env bash
# Checks that docs/api.md gives every export of the two libraries (each
# function their public headers declare) with its declaration, and names
# every program of examples/api: api_doc_check.sh SOURCE_DIR
set -euo pipefail
cd "$1"
doc=docs/api.md
missing=0
mapfile -t exports < <(grep -hoE '^(ZT_API|ZS_API) [^;]*\(' zamtable/include/zamtable.h zamshare/zamshare.h |
  sed -E 's/\($//; s/.*[ *(]//; s/\)$//' | sort -u)
for name in "${exports[@]}"; do
  # The declaration as the reference shows it (in a code block or a table
  # cell): the result type, the name, then its arguments.
  if ! grep -qE "^(\| \`)?(const char \*|void \*|void |int16_t ?|ZamMessageHook )\(?$name\)?\(" \
    "$doc"; then
    echo "$doc lacks the declaration of $name"
    missing=1
  fi
done
for program in examples/api/*.c; do
  if ! grep -qF "$program" "$doc"; then
    echo "$doc does not name $program"
    missing=1
  fi
done
[ "$missing" -eq 0 ] || exit 1
echo "api_doc_check: every export and example is in $doc"
