#!/usr/bin/env bash
# Runs the project's Makefile on a machine where the package installer is
# what brings the compiler cache, as on a fresh machine: the first command
# must configure the tree with the cache, and the second must find the tree
# configured as it wants it and configure nothing again (a new stamp would
# rebuild every target).
#
# The Makefile runs in a folder of its own with a PATH that holds only the
# tools its recipes call, a fake cmake that notes each configuration, and a
# fake installer that puts a `ccache` on that PATH.
#
#   makefile_cache_test.sh SOURCE_ROOT
set -u
root=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

tree=$work/checkout
tools=$work/tools
mkdir -p "$tree/scripts" "$tools"
cp "$root/Makefile" "$tree/Makefile"
for tool in bash cmp mkdir flock nproc cat rm; do
  path=$(command -v "$tool") || { echo "SKIP: no $tool"; exit 0; }
  ln -s "$path" "$tools/$tool"
done
make=$(command -v make) || { echo "SKIP: no make"; exit 0; }

# The installer of a fresh machine: the cache is not there until it runs.
cat >"$tree/scripts/install-deps.sh" <<FAKE
printf '#!$(command -v bash)\nexit 0\n' >"$tools/ccache"
$(command -v chmod) +x "$tools/ccache"
FAKE

# cmake -S . -B TREE FLAGS...: notes the flags, writes TREE/build.ninja.
cat >"$tools/cmake" <<FAKE
#!$(command -v bash)
echo "\$*" >>"$work/configured"
[ "\$1" = -S ] && /bin/touch "\$4/build.ninja"
exit 0
FAKE
chmod +x "$tools/cmake"

run_make() {
  env -i PATH="$tools" HOME="$work" TMPDIR="${TMPDIR:-/tmp}" "$make" -s -C "$tree" configure \
    >>"$work/make.log" 2>&1 || { echo "FAIL: make configure failed: $(cat "$work/make.log")"; exit 1; }
}

run_make
[ -x "$tools/ccache" ] || fail "the fake installer did not run"
grep -q -- '-DCMAKE_CXX_COMPILER_LAUNCHER=ccache' "$tree/build/.orv-configured" ||
  fail "the first command configured the tree without the cache it installed: $(cat "$tree/build/.orv-configured")"
stamp_before=$(stat -c %Y.%s "$tree/build/.orv-configured")

sleep 1
run_make
configured=$(wc -l <"$work/configured")
[ "$configured" -eq 1 ] || fail "the tree was configured $configured times: $(cat "$work/configured")"
[ "$(stat -c %Y.%s "$tree/build/.orv-configured")" = "$stamp_before" ] ||
  fail "the second command rewrote the tree's stamp: every target would be built again"

[ "$failures" -eq 0 ] && echo "PASS"
exit $((failures > 0))
