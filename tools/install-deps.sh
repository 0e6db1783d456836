#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing tavik need (only those
# that are missing). Uses sudo when not run as root.
set -euo pipefail
packages=(
  cmake g++ make pkg-config python3
  libpng-dev zlib1g-dev qt6-base-dev libxcb1-dev libxcb-shape0-dev libx11-dev libdbus-1-dev
  libgtest-dev libgmock-dev
  fonts-ipafont-gothic
  xvfb openbox xdotool x11-utils x11-apps imagemagick python3-xlib
  weston xwayland libgl1-mesa-dri
  icewm  # withdraws a window shown again too soon: the test of a replaced script's balloon
  dbus-daemon dbus-bin
  mingw-w64
  nginx squid apache2-utils
  netcat-openbsd
  file dpkg-dev lintian debootstrap
  clang libclang-rt-14-dev
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq "${missing[@]}"
