#!/usr/bin/env bash
# The seed writer over a corpus folder whose README.md is the last name of
# the folder, as it is wherever names sort without regard to case: the
# README is skipped, every other input is written (behind the prefix when
# one is given) and the writer succeeds.
#
#   fuzz_seeds_test.sh SOURCE_ROOT
set -u
script=$1/scripts/fuzz-seeds.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/corpus"
printf 'one' >"$work/corpus/0001"
printf 'two' >"$work/corpus/0002"
echo "what the inputs are" >"$work/corpus/README.md"
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
for prefix in "" 7f; do
  out=$work/seeds-$prefix
  bash "$script" "$out" "prefix=$prefix" "$work/corpus" || fail "prefix '$prefix': the writer failed (status $?)"
  [ "$(ls -A "$out" 2>/dev/null | tr '\n' ' ')" = "0001 0002 " ] || fail "prefix '$prefix': wrote $(ls -A "$out" 2>/dev/null)"
  want=$(if [ -n "$prefix" ]; then printf '\x7f'; fi; printf 'one')
  [ "$(cat "$out/0001" 2>/dev/null)" = "$want" ] || fail "prefix '$prefix': the seed holds the wrong bytes"
done
[ "$failures" -eq 0 ] && echo "PASS"
exit "$failures"
