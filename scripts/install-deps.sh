#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the main job
# need, but only those that are missing, so a prepared machine pays nothing.
# One line per step; the package manager's own output goes to a log of this
# run's own that is shown only when a step fails.
#
# Several runs may start at once (make run and make test together): they
# take turns on a lock of their own, each looks again for what is missing
# once it holds it, and the package manager is told to wait for its lock
# (held by another program) rather than fail at once.
set -euo pipefail

packages=(
  g++ clang libclang-rt-14-dev llvm lld cmake ninja-build make ccache pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libgtk2.0-dev libx11-dev libxext-dev
  xvfb xauth xserver-xorg-core xcvt edid-decode fonts-dejavu-core locales
  libpng-dev libpixman-1-dev libxcvt-dev
)

# How long, in seconds, a run waits for another run or for the package
# manager's lock before it gives up.
readonly kLockWaitSeconds=1800

# One query for every package; a package dpkg does not know is missing.
missing=()
find_missing() {
  missing=()
  local -A installed=()
  local name status p
  while read -r name status; do
    if [ "$status" = "install ok installed" ]; then installed[$name]=1; fi
  done < <(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)
  for p in "${packages[@]}"; do
    [ -n "${installed[$p]:-}" ] || missing+=("$p")
  done
}

find_missing
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

tmp=${TMPDIR:-/tmp}
lock="$tmp/orvane-install-deps.lock"
[ -e "$lock" ] || : >"$lock" 2>/dev/null || true
if [ -r "$lock" ]; then
  exec 9<"$lock"
  if ! flock -n 9; then
    echo "Waiting for another run that installs packages..."
    if ! flock -w "$kLockWaitSeconds" 9; then
      echo "failed: another run held $lock for more than $kLockWaitSeconds s" >&2
      exit 1
    fi
  fi
  find_missing
  if [ ${#missing[@]} -eq 0 ]; then
    echo "Packages installed by another run."
    exit 0
  fi
fi

if [ "$(id -u)" -ne 0 ]; then
  SUDO=sudo
else
  SUDO=
fi
export DEBIAN_FRONTEND=noninteractive
log=$(mktemp "$tmp/orvane-install-deps.XXXXXX.log")
apt=(apt-get -q -o "DPkg::Lock::Timeout=$kLockWaitSeconds")

# Runs one step with its output in the log; on failure shows the log.
step() {
  local what=$1
  shift
  echo "$what"
  if ! "$@" >>"$log" 2>&1; then
    echo "failed: $what" >&2
    cat "$log" >&2
    exit 1
  fi
}

install_missing() {
  $SUDO "${apt[@]}" update &&
    $SUDO "${apt[@]}" install -y --no-install-recommends "${missing[@]}"
}

step "Installing missing packages: ${missing[*]}" install_missing
echo "Installed (package manager log: $log)."
