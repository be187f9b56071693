#!/usr/bin/env bash
# Runs a test program whose fixture lives as long as the process (a GUI
# started once for all its tests, a fuzz harness's desktop) with a
# temporary folder of its own, and checks that it honoured TMPDIR and left
# nothing behind: the folder is empty afterwards, and no folder of the
# program's name prefix was made in /tmp instead.
#
# Where the test may make a mount namespace (root), the program sees a /tmp
# of its own, so that what other programs running at the same time make in
# the real /tmp does not count; elsewhere only the folder given is checked.
# What the program needs of the real /tmp stays reachable as the program
# names it: the program itself, its working folder, this script's checkout
# and every argument that names a path. Each entry of /tmp that the way to
# one of them passes, through links and as the way is named, is put in the
# new /tmp: a folder or file mounted with every mount beneath it, a link
# copied as a link.
#
#   leaves_nothing_test.sh PREFIX PROGRAM [ARGUMENTS...]
set -u
prefix=$1
shift
[ $# -gt 0 ] || { echo "usage: $0 PREFIX PROGRAM [ARGUMENTS...]" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
exec 3>"$work/output"

private_tmp() {
  [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null || return 1
  mkdir "$work/new" || return 1
  # The program's output goes to descriptor 3, opened before the mount
  # hides the folder it is in; the findings go to standard output.
  unshare -m bash -c '
    prefix=$1 new=$2 here=$3
    shift 3
    tmp=$(realpath /tmp)
    # Prints, each ended by a NUL, the name of every entry of /tmp that the
    # way to the path $1 passes: the way is walked a name at a time as the
    # system walks it, each link followed where it is met.
    entries_on_the_way() {
      local rest=$1 at= name next target hops=0
      case $rest in /*) ;; *) rest=$PWD/$rest ;; esac
      while :; do
        while [ "${rest#/}" != "$rest" ]; do rest=${rest#/}; done
        [ -n "$rest" ] || return 0
        name=${rest%%/*}
        if [ "$name" = "$rest" ]; then rest=; else rest=${rest#*/}; fi
        case $name in
          .) continue ;;
          ..) at=${at%/*}; continue ;;
        esac
        next=$at/$name
        [ "$at" = "$tmp" ] && printf "%s\0" "$name"
        if [ -L "$next" ]; then
          hops=$((hops + 1))
          [ "$hops" -le 40 ] || return 0
          target=$(readlink -- "$next") || return 0
          case $target in /*) at= ;; esac
          rest=$target/$rest
        else
          at=$next
        fi
      done
    }
    mount --make-rprivate / 2>/dev/null && mount -t tmpfs leaves-nothing "$new" 2>/dev/null &&
      given=$(mktemp -d "$new/leaves-nothing.XXXXXX") || { echo "NOMOUNT"; exit 0; }
    given=${given##*/}
    # The entries put in the new /tmp, which the program did not make.
    declare -A put=(["$given"]=1)
    while IFS= read -r -d "" top; do
      [ -n "${put[$top]:-}" ] && continue
      put[$top]=1
      if [ -L "$tmp/$top" ]; then
        cp -P -- "$tmp/$top" "$new/$top" || { echo "NOMOUNT"; exit 0; }
        continue
      fi
      [ -e "$tmp/$top" ] || continue
      if [ -d "$tmp/$top" ]; then mkdir "$new/$top"; else : >"$new/$top"; fi
      mount --rbind "$tmp/$top" "$new/$top" || { echo "NOMOUNT"; exit 0; }
    done < <(for path in "$here" "$PWD" "$@"; do entries_on_the_way "$path"; done)
    mount --move "$new" "$tmp" || { echo "NOMOUNT"; exit 0; }
    TMPDIR=$tmp/$given "$@" >&3 2>&3
    echo "STATUS $?"
    echo "LEFT $(ls -A "$tmp/$given" | tr "\n" " ")"
    outside=
    for path in "$tmp/$prefix"-*; do
      [ -e "$path" ] || [ -L "$path" ] || continue
      [ -n "${put[${path##*/}]:-}" ] || outside+="$path "
    done
    echo "OUTSIDE $outside"
  ' bash "$prefix" "$work/new" "$here" "$@" 2>/dev/null
}

report=$(private_tmp "$@") || report=NOMOUNT
if [ "$report" = NOMOUNT ]; then
  mkdir "$work/given"
  TMPDIR=$work/given "$@" >&3 2>&3
  report="STATUS $?
LEFT $(ls -A "$work/given" | tr '\n' ' ')
OUTSIDE "
fi

field() { printf '%s\n' "$report" | sed -n "s/^$1 //p" | sed 's/ *$//'; }
if [ "$(field STATUS)" != 0 ]; then
  echo "FAIL: the program failed (status $(field STATUS)):"
  cat "$work/output"
  exit 1
fi
failures=0
if [ -n "$(field LEFT)" ]; then
  echo "FAIL: left in the temporary folder: $(field LEFT)"
  failures=1
fi
if [ -n "$(field OUTSIDE)" ]; then
  echo "FAIL: made in /tmp instead of the temporary folder given: $(field OUTSIDE)"
  failures=1
fi
[ "$failures" -eq 0 ] && echo "PASS"
exit "$failures"
