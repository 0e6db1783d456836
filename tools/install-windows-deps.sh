#!/usr/bin/env bash
# Installs what cross-building tavik for Windows and testing it under Wine need: the
# mingw-w64 -posix toolchains, zlib for both targets, Wine (64- and 32-bit), a font for
# code page 932 text, the source package entries that libpng's Debian source comes from,
# the locale sources for a Japanese user, and what the headless Linux program builds with.
# Only what is missing; uses sudo when not run as root.
set -euo pipefail
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
packages=(
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix binutils-mingw-w64-x86-64 binutils-mingw-w64-i686
  libz-mingw-w64-dev dpkg-dev cmake make
  wine wine64 wine32:i386 xvfb openbox imagemagick x11-utils xdotool python3 zip
  fonts-ipafont-gothic
  # the ja_JP locale's source, from which the tests make a private ja_JP.UTF-8 (code page 932 under Wine)
  locales
  # the installers (cpack -G NSIS)
  nsis
  # the headless Linux program that tavik.exe is compared with
  g++ pkg-config libpng-dev zlib1g-dev libdbus-1-dev
)
# --list prints the packages, one a line, and ends.
if [ "${1:-}" = --list ]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi
update=0
# 32-bit Wine needs the i386 architecture.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
  update=1
fi
# libpng is built from Debian's source package: enable source entries beside the binary ones.
if ! apt-get indextargets --format '$(CREATED_BY)' 2>/dev/null | grep -qx Sources; then
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] || continue
    grep -q '^Types:.*deb-src' "$f" || $SUDO sed -i 's/^Types: deb$/Types: deb deb-src/' "$f"
  done
  if [ -f /etc/apt/sources.list ]; then
    grep -E '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' | while read -r line; do
      grep -qxF "$line" /etc/apt/sources.list || echo "$line" | $SUDO tee -a /etc/apt/sources.list > /dev/null
    done
  fi
  update=1
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ] || [ $update -eq 1 ]; then
  $SUDO apt-get update -qq
fi
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get install -y -qq "${missing[@]}"
fi
