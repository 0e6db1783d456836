#!/usr/bin/env bash
# Builds the Debian package, lints it, and installs, runs and removes it in a fresh Debian 12
# root made with debootstrap, as a new user on a new system would. Needs root (uses sudo
# otherwise) and a Debian mirror (DEBIAN_MIRROR, default deb.debian.org).
# Usage: tools/test-package.sh [package.deb]   (without one, builds it in build-package/)
set -euo pipefail
cd "$(dirname "$0")/.."
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
jobs=${TAVIK_JOBS:-$(nproc)}
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo

step() { echo "== $*"; }
fail() { echo "FAIL: $*" >&2; exit 1; }

if [ $# -ge 1 ]; then
  deb=$(realpath "$1")
else
  step "build the package"
  cmake -S . -B build-package -DTAVIK_TESTS=OFF > /dev/null
  cmake --build build-package -j "$jobs" > /dev/null
  rm -f build-package/tavik_*.deb
  (cd build-package && cpack -G DEB > /dev/null)
  deb=$(realpath build-package/tavik_*.deb)
fi
echo "$deb"

step "lintian"
lintian --fail-on error,warning "$deb"

root=$(mktemp -d /tmp/tavik-root.XXXXXX)
chmod 755 "$root"
cleanup() {
  $SUDO umount "$root/proc" 2> /dev/null || true
  $SUDO rm -rf --one-file-system "$root"
}
trap cleanup EXIT

step "debootstrap bookworm"
$SUDO debootstrap --variant=minbase bookworm "$root" "$mirror" > "$root.log" 2>&1 || { cat "$root.log"; fail debootstrap; }
rm -f "$root.log"
$SUDO mount -t proc proc "$root/proc"
in_root() { $SUDO chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive "$@"; }
$SUDO cp "$deb" "$root/tmp/"
name=$(basename "$deb")

step "apt-get install ./$name"
in_root apt-get update -qq
in_root apt-get install -y -qq "./tmp/$name" > /dev/null

step "installed files"
for f in /usr/bin/tavik /usr/bin/tavik-send /opt/tavik/tavik /opt/tavik/libtipc.so \
    /usr/include/tipc.h /usr/share/applications/tavik.desktop /usr/share/man/man1/tavik.1.gz /usr/share/man/man1/tavik-send.1.gz \
    /usr/share/icons/hicolor/48x48/apps/tavik.png /usr/share/icons/hicolor/128x128/apps/tavik.png \
    /usr/share/icons/hicolor/256x256/apps/tavik.png /opt/tavik/resource/texture/default/autoexec.txt; do
  in_root test -e "$f" || fail "missing $f"
done
lib=$(in_root sh -c 'ls /usr/lib/*/libtipc.so /usr/lib/*/pkgconfig/tipc.pc' | wc -l)
[ "$lib" -eq 2 ] || fail "libtipc.so or tipc.pc missing from the system library folder"

step "tavik from the PATH, headless, as a new user"
in_root useradd -m newuser
user_env=(HOME=/home/newuser USER=newuser XDG_RUNTIME_DIR=/home/newuser/run)
in_root install -d -m 700 -o newuser -g newuser /home/newuser/run
in_root chroot --userspec=newuser:newuser / env "${user_env[@]}" sh -c 'cd && command -v tavik'
as_user() { in_root chroot --userspec=newuser:newuser / env "${user_env[@]}" sh -c "cd && $1"; }
version=$(as_user 'tavik --version')
[ "$version" = "tavik $(dpkg-deb -f "$deb" Version)" ] || fail "tavik --version printed '$version'"
out=$(printf 'sc_version\nquit\n' | as_user tavik 2>&1) || fail "tavik ended with an error: $out"
echo "$out" | grep -qx ' -> Tavik By.' || fail "no start-up in: $out"
echo "$out" | grep -qx " -> sc_version is '8'" || fail "sc_version did not answer 8: $out"
echo "$out" | grep -q "^User Folders: profile in '/home/newuser/.config/tavik/'" || fail "no user folders in: $out"
as_user 'test -f .config/tavik/profile/System.txt && test -f .local/state/tavik/log/Console.txt' ||
  fail "settings or log not in the user's folders"

step "tavik-send from the PATH to a running tavik"
answer=$(as_user 'mkfifo input && { tavik < input > out.txt 2>&1 & } && exec 3> input &&
  for i in $(seq 100); do tavik-send sc_version > answer.txt 2> /dev/null && break; sleep 0.1; done;
  tavik-send quit > /dev/null; wait; cat answer.txt')
[ "$answer" = 8 ] || fail "tavik-send sc_version answered '$answer'"

step "apt-get remove tavik"
in_root apt-get remove -y -qq tavik > /dev/null
for f in /usr/bin/tavik /usr/bin/tavik-send /opt/tavik /usr/include/tipc.h /usr/share/applications/tavik.desktop; do
  in_root test ! -e "$f" || fail "left behind: $f"
done
status=$(in_root dpkg-query -W -f='${db:Status-Status}' tavik 2> /dev/null || echo not-installed)
[ "$status" = not-installed ] || fail "dpkg still lists tavik: $status"
echo "package test passed"
