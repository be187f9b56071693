#!/usr/bin/env bash
# Runs scripts/install-deps.sh against a fake package manager that holds a
# lock the way the real one does: a second apt-get fails at once on the
# lock unless told to wait for it with -o DPkg::Lock::Timeout. Checks that
# two runs started together both succeed and write a log each, and that a
# run waits for a lock another program holds.
#
#   install_deps_test.sh SOURCE_ROOT
set -u
root=$1
script=$root/scripts/install-deps.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

bin=$work/bin
state=$work/state
mkdir -p "$bin" "$state/installed"

# dpkg-query -W -f='${Package} ${Status}\n' PACKAGE...: installed when the
# fake apt-get made it so; unknown to dpkg otherwise.
cat >"$bin/dpkg-query" <<'FAKE'
#!/usr/bin/env bash
shift 2
rc=0
for pkg in "$@"; do
  if [ -e "$FAKE_STATE/installed/$pkg" ]; then
    echo "$pkg install ok installed"
  else
    echo "dpkg-query: no packages found matching $pkg" >&2
    rc=1
  fi
done
exit $rc
FAKE

# apt-get [-q] [-o DPkg::Lock::Timeout=N] update|install ... PACKAGES
cat >"$bin/apt-get" <<'FAKE'
#!/usr/bin/env bash
wait_for=
verb=
pkgs=()
while [ $# -gt 0 ]; do
  case $1 in
    -o) case $2 in DPkg::Lock::Timeout=*) wait_for=${2#*=} ;; esac; shift ;;
    -*) ;;
    update | install) verb=$1 ;;
    *) pkgs+=("$1") ;;
  esac
  shift
done
exec 8>>"$FAKE_STATE/dpkg.lock"
if [ -n "$wait_for" ]; then
  flock -w "$wait_for" 8 || { echo "E: Could not get lock (waited)" >&2; exit 100; }
else
  flock -n 8 || { echo "E: Could not get lock $FAKE_STATE/dpkg.lock" >&2; exit 100; }
fi
echo "apt-get $$ $verb"
sleep 1
for p in "${pkgs[@]}"; do : >"$FAKE_STATE/installed/$p"; done
FAKE

# Runs pass through sudo when not root.
cat >"$bin/sudo" <<'FAKE'
#!/usr/bin/env bash
exec "$@"
FAKE
chmod +x "$bin"/*

run() {
  PATH="$bin:$PATH" FAKE_STATE=$state TMPDIR=$work bash "$script"
}
log_of() {
  sed -n 's/^Installed (package manager log: \(.*\))\.$/\1/p' "$1"
}

# Two runs started together.
run >"$work/a.out" 2>&1 &
a=$!
run >"$work/b.out" 2>&1 &
b=$!
wait $a || fail "the first of two runs started together failed: $(cat "$work/a.out")"
wait $b || fail "the second of two runs started together failed: $(cat "$work/b.out")"
logs=()
for out in "$work/a.out" "$work/b.out"; do
  l=$(log_of "$out")
  [ -n "$l" ] && logs+=("$l")
done
[ ${#logs[@]} -ge 1 ] || fail "no run installed anything: $(cat "$work/a.out" "$work/b.out")"
if [ ${#logs[@]} -eq 2 ] && [ "${logs[0]}" = "${logs[1]}" ]; then
  fail "both runs wrote one log: ${logs[0]}"
fi
for l in "${logs[@]}"; do
  pids=$(sed -n 's/^apt-get \([0-9]*\) .*/\1/p' "$l" | sort -u | wc -l)
  [ "$pids" -eq 2 ] || fail "log $l holds the output of $pids package-manager runs, not one run's update and install"
done
for p in clang cmake libgtk2.0-dev; do
  [ -e "$state/installed/$p" ] || fail "$p was not installed"
done

# A run waits for a lock another program holds.
rm -f "$state/installed/cmake"
(
  exec 8>>"$state/dpkg.lock"
  flock 8
  : >"$work/held"
  sleep 2
) &
holder=$!
for _ in $(seq 100); do [ -e "$work/held" ] && break; sleep 0.05; done
run >"$work/c.out" 2>&1 || fail "a run did not wait for the package manager's lock: $(cat "$work/c.out")"
wait $holder
[ -e "$state/installed/cmake" ] || fail "cmake was not installed after the lock was freed"

# A prepared machine pays nothing: no log, no package manager.
before=$(ls "$work" | grep -c '^orvane-install-deps\..*\.log$')
out=$(run 2>&1) || fail "a run on a prepared machine failed: $out"
[ -z "$out" ] || fail "a run on a prepared machine printed: $out"
after=$(ls "$work" | grep -c '^orvane-install-deps\..*\.log$')
[ "$before" -eq "$after" ] || fail "a run on a prepared machine made a log"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "install-deps: all cases pass"
