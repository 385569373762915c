#!/usr/bin/env bash
# Checks scripts/ensure_packages against stand-ins for dpkg-query, id and
# apt-get: nothing is asked of apt-get when every package is there; root
# gets apt-get update, then an install of exactly the missing packages;
# another user gets their names and exit code 1, with nothing installed.
# ensure_packages_check.sh SOURCE_DIR
set -euo pipefail
script=$1/scripts/ensure_packages
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
# dpkg-query: every package is installed but those named in STUB_MISSING.
cat >"$work/bin/dpkg-query" <<'STUB'
#!/usr/bin/env bash
package=${!#}
for missing in $STUB_MISSING; do
  [ "$missing" = "$package" ] && { echo "dpkg-query: no packages found matching $package" >&2; exit 1; }
done
printf installed
STUB
printf '#!/usr/bin/env bash\necho "$STUB_UID"\n' >"$work/bin/id"
printf '#!/usr/bin/env bash\necho "$*" >>"$STUB_LOG"\n' >"$work/bin/apt-get"
chmod +x "$work/bin/"*
export PATH=$work/bin:$PATH STUB_LOG=$work/apt.log

failures=0
# expect NAME UID MISSING WANTED_EXIT WANTED_APT_CALLS WANTED_STDERR_WORDS
expect() {
  local name=$1 uid=$2 missing=$3 wanted_exit=$4 wanted_log=$5 wanted_words=$6 status=0 word
  rm -f "$STUB_LOG"
  STUB_UID=$uid STUB_MISSING=$missing "$script" check >"$work/out" 2>"$work/err" || status=$?
  local log
  log=$(cat "$STUB_LOG" 2>/dev/null || true)
  if [ "$status" != "$wanted_exit" ] || [ "$log" != "$wanted_log" ]; then
    echo "$name: exit $status (wanted $wanted_exit), apt-get calls: '$log' (wanted '$wanted_log')"
    failures=$((failures + 1))
  fi
  for word in $wanted_words; do
    if ! grep -q -- "$word" "$work/err"; then
      echo "$name: standard error lacks '$word':"; cat "$work/err"
      failures=$((failures + 1))
    fi
  done
}

expect "all installed, root" 0 "" 0 "" ""
expect "all installed, user" 1000 "" 0 "" ""
expect "missing, root" 0 "cmake sqlite3" 0 $'update -qq\ninstall -y -qq cmake sqlite3' ""
expect "missing, user" 1000 "clang-format cppcheck" 1 "" "check: clang-format cppcheck apt-get"

if [ "$failures" -ne 0 ]; then
  echo "ensure_packages_check: $failures failed"
  exit 1
fi
echo "ensure_packages_check: passed"
