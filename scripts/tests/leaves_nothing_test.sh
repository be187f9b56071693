#!/usr/bin/env bash
# Runs a test program whose fixture lives as long as the process (a GUI
# started once for all its tests, a fuzz harness's desktop) with a private
# temporary folder, and checks that it honoured TMPDIR and left nothing
# behind: the private folder is empty afterwards, and no folder of the
# program's name prefix appeared in /tmp while it ran.
#
#   leaves_nothing_test.sh PREFIX PROGRAM [ARGUMENTS...]
set -u
prefix=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/tmp"
touch "$work/start"

if ! TMPDIR=$work/tmp "$@" >"$work/output" 2>&1; then
  echo "FAIL: the program failed:"
  cat "$work/output"
  exit 1
fi

failures=0
left=$(ls -A "$work/tmp")
if [ -n "$left" ]; then
  echo "FAIL: left in the temporary folder: $left"
  failures=1
fi
outside=$(find /tmp -maxdepth 1 -name "$prefix-*" -newer "$work/start" 2>/dev/null)
if [ -n "$outside" ]; then
  echo "FAIL: made outside the temporary folder it was given: $outside"
  failures=1
fi
[ "$failures" -eq 0 ] && echo "PASS"
exit "$failures"
