#!/usr/bin/env bash
# The leftover check itself, on a small program that lies under /tmp in a
# folder whose name holds a blank, as a checkout there does: the program
# runs (it reads a file beside it), a clean run passes, and a folder left
# in the temporary folder given, or made in /tmp instead, fails the check.
#
#   leaves_nothing_check_test.sh SOURCE_ROOT
set -u
check=$1/scripts/tests/leaves_nothing_test.sh
home=$(mktemp -d "/tmp/orv leaves.XXXXXX") || { echo "FAIL: cannot make a folder under /tmp"; exit 1; }
# The prefix the program's folders take: this run's own, so that nothing
# of another run is counted, and all of them go at the end.
prefix=orv-lnc$$
trap 'rm -rf "$home" /tmp/"$prefix"-*' EXIT
mkdir "$home/bin"
echo "fixture" >"$home/bin/data"
cat >"$home/bin/program" <<'PROGRAM'
#!/bin/sh
# Reads the file beside it, makes a folder in the temporary folder given,
# and removes it unless LEAVE is set; with OUTSIDE set it makes one in /tmp.
[ "$(cat "$(dirname "$0")/data")" = fixture ] || exit 3
folder=$TMPDIR/$1-work
mkdir "$folder" || exit 4
[ -n "${LEAVE:-}" ] || rmdir "$folder"
[ -z "${OUTSIDE:-}" ] || mkdir "/tmp/$1-outside"
PROGRAM
chmod +x "$home/bin/program"

# The private /tmp, where the check can make one, sees what the program
# makes in /tmp; elsewhere only the folder given is checked.
private=0
[ "$(id -u)" -eq 0 ] && unshare -m true 2>/dev/null && private=1

failures=0
expect() {
  local name=$1 status=$2 says=$3
  shift 3
  local out rc
  out=$(env "$@" bash "$check" "$prefix" "$home/bin/program" "$prefix" 2>&1)
  rc=$?
  if [ "$rc" -ne "$status" ] || [ "${out#*"$says"}" = "$out" ]; then
    echo "FAIL: $name: status $rc, wanted $status and \"$says\" in:"
    printf '%s\n' "$out"
    failures=$((failures + 1))
  fi
}
expect "a clean run" 0 "PASS"
expect "a folder left behind" 1 "FAIL: left in the temporary folder: $prefix-work" LEAVE=1
if [ "$private" -eq 1 ]; then
  expect "a folder made in /tmp" 1 "FAIL: made in /tmp instead of the temporary folder given" OUTSIDE=1
  # The real /tmp never saw it.
  if compgen -G "/tmp/$prefix-*" >/dev/null; then
    echo "FAIL: the program's folder reached the real /tmp"
    failures=$((failures + 1))
  fi
fi
[ "$failures" -eq 0 ] && echo "PASS"
exit "$failures"
