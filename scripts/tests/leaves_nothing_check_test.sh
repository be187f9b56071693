#!/usr/bin/env bash
# The leftover check itself, on a small program that lies under /tmp in a
# folder whose name holds a blank, as a checkout there does.
#
#   leaves_nothing_check_test.sh SOURCE_ROOT SCRATCH [reach]
#
# Without `reach`: the program runs (it reads a file beside it), a clean run
# passes, and a folder left in the temporary folder given fails the check.
#
# With `reach`, where the check gives the program a /tmp of its own (root
# that may make a mount namespace; elsewhere the run is skipped, status
# 77): a folder made in /tmp instead fails the check and never reaches the
# real /tmp, and the program still finds what it names under /tmp however
# it names it: by a path under /tmp, through a link under /tmp (to a folder
# in SCRATCH, outside /tmp where SCRATCH is, or to another folder under
# /tmp), through a mount point under
# /tmp, from its working folder under /tmp and by a path argument under
# /tmp. Each way passes its own folder of /tmp.
set -u
check=$1/scripts/tests/leaves_nothing_test.sh
scratch=$2
mode=${3:-}
private=0
[ "$(id -u)" -eq 0 ] && unshare -m true 2>/dev/null && private=1
if [ "$mode" = reach ] && [ "$private" -eq 0 ]; then
  echo "SKIP: the check gives a program a /tmp of its own only as root that may make a mount namespace"
  exit 77
fi

# Every folder of this run's own goes at the end, whatever happens.
made=()
prefix=orv-lnc$$
trap 'rm -rf "${made[@]}" /tmp/"$prefix"-*' EXIT
folder() {  # folder VARIABLE TEMPLATE: a new folder, kept for removal
  local path
  path=$(mktemp -d "$2") || { echo "FAIL: cannot make a folder $2"; exit 1; }
  made+=("$path")
  printf -v "$1" '%s' "$path"
}

# The program reads the file beside it, and with DATA_ARG set the file its
# argument names, and with DATA_PWD set the file "data" in the working
# folder as its PWD names it; it makes a folder NAME-work in the temporary
# folder given and removes it unless LEAVE is set; with OUTSIDE set it
# makes one in /tmp. It takes no other argument: a relative one would pass
# the working folder too.
program_into() {
  mkdir -p "$1"
  echo "fixture" >"$1/data"
  cat >"$1/program" <<'PROGRAM'
#!/bin/sh
[ "$(cat "$(dirname "$0")/data")" = fixture ] || exit 3
[ -z "${DATA_ARG:-}" ] || [ "$(cat "$1")" = fixture ] || exit 5
[ -z "${DATA_PWD:-}" ] || [ "$(cat "$PWD/data")" = fixture ] || exit 6
folder=$TMPDIR/$NAME-work
mkdir "$folder" || exit 4
[ -n "${LEAVE:-}" ] || rmdir "$folder"
[ -z "${OUTSIDE:-}" ] || mkdir "/tmp/$NAME-outside"
PROGRAM
  chmod +x "$1/program"
}

failures=0
# expect NAME STATUS SAYS [ENV-OPTION|VARIABLE=VALUE...] -- PROGRAM [ARGUMENTS...]
# runs the check of PROGRAM through env with those settings, and through the
# command in the array `through` where it is set.
through=()
expect() {
  local name=$1 status=$2 says=$3
  shift 3
  local settings=()
  while [ "$1" != -- ]; do settings+=("$1"); shift; done
  shift
  local out rc
  out=$("${through[@]}" env "${settings[@]}" NAME="$prefix" bash "$check" "$prefix" "$@" 2>&1)
  rc=$?
  if [ "$rc" -ne "$status" ] || [ "${out#*"$says"}" = "$out" ]; then
    echo "FAIL: $name: status $rc, wanted $status and \"$says\" in:"
    printf '%s\n' "$out"
    failures=$((failures + 1))
  fi
}

folder home "/tmp/orv leaves.XXXXXX"
program_into "$home/bin"
if [ "$mode" != reach ]; then
  expect "a clean run" 0 "PASS" -- "$home/bin/program"
  expect "a folder left behind" 1 "FAIL: left in the temporary folder: $prefix-work" LEAVE=1 -- "$home/bin/program"
else
  expect "a folder made in /tmp" 1 "FAIL: made in /tmp instead of the temporary folder given" OUTSIDE=1 \
    -- "$home/bin/program"
  # The real /tmp never saw it.
  if compgen -G "/tmp/$prefix-*" >/dev/null; then
    echo "FAIL: the program's folder reached the real /tmp"
    failures=$((failures + 1))
  fi
  expect "a program under /tmp" 0 "PASS" -- "$home/bin/program"

  # A program outside /tmp where the scratch folder is.
  folder away "$scratch/leaves-check.XXXXXX"
  program_into "$away/bin"

  folder linkHome "/tmp/orv leaves-link.XXXXXX"
  rmdir "$linkHome"
  ln -s "$away/bin" "$linkHome"
  expect "a program reached through a link under /tmp" 0 "PASS" -- "$linkHome/program"
  # Links to another folder under /tmp, which only the link names: one by
  # its whole path, one by its name beside the link.
  for target in whole beside; do
    folder inner "/tmp/orv leaves-inner.XXXXXX"
    program_into "$inner/bin"
    folder innerLink "/tmp/orv leaves-link.XXXXXX"
    rmdir "$innerLink"
    if [ "$target" = whole ]; then ln -s "$inner/bin" "$innerLink"; else ln -s "${inner##*/}/bin" "$innerLink"; fi
    expect "a program reached through a link to another folder under /tmp ($target)" 0 "PASS" \
      -- "$innerLink/program"
  done

  folder pwdHome "/tmp/orv leaves-pwd.XXXXXX"
  echo "fixture" >"$pwdHome/data"
  expect "a working folder under /tmp" 0 "PASS" -C "$pwdHome" DATA_PWD=1 -- "$away/bin/program"

  folder argHome "/tmp/orv leaves-arg.XXXXXX"
  echo "fixture" >"$argHome/data"
  # Named by way of another folder, and back up.
  expect "a path argument under /tmp" 0 "PASS" DATA_ARG=1 -- "$away/bin/program" "$home/../${argHome##*/}/data"

  # The mount point lies in a closed folder under /tmp and holds a folder
  # from elsewhere; the mount is this test's own and goes with it.
  folder mountHome "/tmp/orv leaves-mount.XXXXXX"
  chmod 0700 "$mountHome"
  mkdir "$mountHome/checkout"
  through=(unshare -m bash -c 'mount --make-rprivate / && mount --bind "$1" "$2" || exit 90; shift 2; exec "$@"'
    bash "$away/bin" "$mountHome/checkout")
  expect "a program reached through a mount point under /tmp" 0 "PASS" -- "$mountHome/checkout/program"
  through=()
fi
[ "$failures" -eq 0 ] && echo "PASS"
exit "$failures"
