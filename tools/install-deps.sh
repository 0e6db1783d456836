#!/usr/bin/env bash
# Installs the Debian packages that one kind of work on tavik needs (only those that are
# missing). Uses sudo when not run as root.
# Usage: tools/install-deps.sh [run|test|package]   (default: test)
#        tools/install-deps.sh --list [run|test|package|test-tools|package-tools]
#            prints the packages, one a line (test-tools, package-tools: the additions alone)
#   run      building and running tavik (tools/run.sh)
#   test     run, and what the tests use (tools/test.sh)
#   package  run, and what building and checking the Debian package uses (tools/test-package.sh)
# tools/install-windows-deps.sh has the Windows cross-build's list.
# Servers that the tests start themselves (nginx, squid) are installed without being
# started or enabled as system services.
set -euo pipefail

# Building and running: the compiler, cmake, the libraries tavik links, the font its
# balloons and console are drawn with and the voices it speaks with.
run=(
  cmake g++ make pkg-config
  libpng-dev zlib1g-dev qt6-base-dev qt6-qpa-plugins libxcb1-dev libxcb-shape0-dev libdbus-1-dev
  libespeak-ng-dev espeak-ng-data
  fonts-ipafont-gothic
)
# The tests, on top of run.
test=(
  python3 libgtest-dev libgmock-dev libx11-dev
  xvfb openbox xdotool x11-utils x11-apps x11-xserver-utils imagemagick python3-xlib
  weston xwayland libgl1-mesa-dri
  icewm  # withdraws a window shown again too soon: the test of a replaced script's balloon
  dbus-daemon dbus-bin
  at-spi2-core python3-pyatspi  # the accessibility bus and a screen reader's client library: the screen reader test
  mutter xfwm4 icewm i3-wm fluxbox  # the window managers the desktop tests run the characters under
  mingw-w64
  nginx squid apache2-utils
  netcat-openbsd
  clang libclang-rt-14-dev
  pulseaudio pulseaudio-utils  # the sound server that the speech tests start and record
)
# The Debian package, on top of run.
package=(
  file dpkg-dev lintian debootstrap
)
# Packages that bring a system service which must stay off: the tests start their own.
services=(nginx squid)

list=0
if [ "${1:-}" = --list ]; then
  list=1
  shift
fi
profile=${1:-test}
case "$profile" in
  run) packages=("${run[@]}") ;;
  test) packages=("${run[@]}" "${test[@]}") ;;
  package) packages=("${run[@]}" "${package[@]}") ;;
  # (for --list) the additions of one list alone
  test-tools) packages=("${test[@]}") ;;
  package-tools) packages=("${package[@]}") ;;
  *) echo "usage: $0 [--list] [run|test|package]" >&2; exit 2 ;;
esac
if [ $list -eq 1 ]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive

# While installing, a policy-rc.d that answers 101 keeps every new service from starting
# (an existing policy-rc.d is left alone and restored).
policy=/usr/sbin/policy-rc.d
own_policy=0
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" > /dev/null
  $SUDO chmod 755 "$policy"
  own_policy=1
fi
restore_policy() { [ $own_policy -eq 0 ] || $SUDO rm -f "$policy"; }
trap restore_policy EXIT

$SUDO apt-get update -qq
$SUDO apt-get install -y -qq "${missing[@]}"

# The services the packages enabled are switched off for good: stopped and disabled where
# systemd runs, disabled in the init scripts' links elsewhere. Only those installed now: a
# server the machine already had stays as its owner set it up.
for p in "${missing[@]}"; do
  for s in "${services[@]}"; do
    [ "$p" = "$s" ] || continue
    if [ -d /run/systemd/system ]; then
      $SUDO systemctl disable --now "$s.service" > /dev/null 2>&1 || true
    elif command -v update-rc.d > /dev/null; then
      $SUDO update-rc.d "$s" disable > /dev/null 2>&1 || true
    fi
  done
done
