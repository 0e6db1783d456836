#!/usr/bin/env bash
# Builds the Debian package, lints it, and installs, runs and removes it in a fresh Debian 12
# root made with debootstrap, as a new user (and root) on a new system would. In the same
# root it measures the package lists of tools/install-deps.sh: what running tavik needs
# must bring none of the test, Windows or package tools. Needs root (uses sudo otherwise)
# and a Debian mirror (DEBIAN_MIRROR, default deb.debian.org).
# Usage: tools/test-package.sh [package.deb]   (without one, builds it in build-package/)
set -euo pipefail
# grep -q ends before its input does; in a pipeline (pipefail) the writer's SIGPIPE would then
# fail the check. This reads all of it.
has() { grep "$@" > /dev/null; }
cd "$(dirname "$0")/.."
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
jobs=${TAVIK_JOBS:-$(nproc)}
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo

step() { echo "== $*"; }
fail() { echo "FAIL: $*" >&2; exit 1; }

bash tools/install-deps.sh package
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
  rm -f "$root.before" "$root.program"
}
trap cleanup EXIT

step "debootstrap bookworm"
$SUDO debootstrap --variant=minbase bookworm "$root" "$mirror" > "$root.log" 2>&1 || { cat "$root.log"; fail debootstrap; }
rm -f "$root.log"
$SUDO mount -t proc proc "$root/proc"
in_root() { $SUDO chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive "$@"; }
$SUDO cp "$deb" "$root/tmp/"
name=$(basename "$deb")

in_root apt-get update -qq

step "the package lists in the fresh root"
# The packages apt would install for a list, dependencies included, one a line.
resolved() { in_root apt-get install -s "$@" 2> /dev/null | awk '/^Inst /{ print $2 }' | sort; }
list() { bash tools/install-deps.sh --list "$1"; }
run_set=$(resolved $(list run))
echo "run: $(echo "$run_set" | wc -l) packages; test: $(resolved $(list test) | wc -l) packages"
# The tools of the tests, the package and the Windows builds; the last list shares the
# compiler, cmake and the Linux build's libraries with the run list.
tools=$( (list test-tools; list package-tools; bash tools/install-windows-deps.sh --list) | sed 's/:.*//' | sort -u)
shared="cmake make g++ pkg-config libpng-dev zlib1g-dev libdbus-1-dev fonts-ipafont-gothic"
# What Qt's and D-Bus's development files bring along themselves (at-spi2-core, the desktop's
# accessibility bus, through the accessibility library's Recommends).
brought="python3 libx11-dev libgl1-mesa-dri dbus-daemon dbus-bin at-spi2-core"
for p in $(list run); do
  if echo "$tools" | has -xF "$p" && ! echo " $shared " | has -F " $p "; then fail "the run list names the tool $p"; fi
done
for p in $run_set; do
  if echo "$tools" | has -xF "$p" && ! echo " $shared $brought " | has -F " $p "; then
    fail "installing the run list brings the tool $p"
  fi
done

step "apt-get install --no-install-recommends ./$name"
# Every folder there was before, to see that removing the package leaves them all.
folders() { in_root find / -xdev -type d | sort; }
folders > "$root.before"
in_root apt-get install -y -qq --no-install-recommends "./tmp/$name" > /dev/null
in_root dpkg-query -W -f='${db:Status-Status}' fonts-ipafont-gothic | has -x installed ||
  fail "the balloon's font did not come with the package"
in_root dpkg-query -W -f='${db:Status-Status}' espeak-ng-data | has -x installed ||
  fail "the voices did not come with the package"

step "installed files"
prog=$(dpkg-deb -c "$deb" | awk '{ print $6 }' | sed -n 's|^\.\(/.*\)/shared-program-folder$|\1|p')
[ -n "$prog" ] || fail "no program directory marked as shared in the package"
case "$prog" in /opt* | /usr/local*) fail "the program directory is in $prog" ;; esac
for f in /usr/bin/tavik /usr/bin/tavik-send $prog/tavik $prog/libtipc.so \
    /usr/include/tipc.h /usr/share/applications/tavik.desktop /usr/share/man/man1/tavik.1.gz /usr/share/man/man1/tavik-send.1.gz \
    /usr/share/icons/hicolor/48x48/apps/tavik.png /usr/share/icons/hicolor/128x128/apps/tavik.png \
    /usr/share/icons/hicolor/256x256/apps/tavik.png $prog/resource/texture/default/autoexec.txt; do
  in_root test -e "$f" || fail "missing $f"
done
package_version=$(dpkg-deb -f "$deb" Version)
for page in tavik tavik-send; do
  in_root zcat /usr/share/man/man1/$page.1.gz | sed -n 1p | has -F "\"tavik $package_version\"" ||
    fail "$page(1) does not carry the version $package_version"
done
in_root zcat /usr/share/man/man1/tavik.1.gz | has -F 'B \-\-headless' || fail "tavik(1) does not list --headless"
in_root zcat /usr/share/man/man1/tavik.1.gz | sed 's/\\-/-/g' | has -F "$prog" || fail "tavik(1) does not name $prog"
in_root zcat /usr/share/doc/tavik/changelog.gz | has -F "$prog" || fail "the changelog does not name $prog"
in_root zcat /usr/share/doc/tavik/changelog.gz | sed -n 1p | has -F "tavik ($package_version)" ||
  fail "the changelog does not carry the version $package_version"
lib=$(in_root sh -c 'ls /usr/lib/*/libtipc.so /usr/lib/*/pkgconfig/tipc.pc' | wc -l)
[ "$lib" -eq 2 ] || fail "libtipc.so or tipc.pc missing from the system library folder"

step "tavik from the PATH, headless, as a new user"
in_root useradd -m newuser
user_env=(HOME=/home/newuser USER=newuser XDG_RUNTIME_DIR=/home/newuser/run)
in_root install -d -m 700 -o newuser -g newuser /home/newuser/run
in_root chroot --userspec=newuser:newuser / env "${user_env[@]}" sh -c 'cd && command -v tavik'
as_user() { in_root chroot --userspec=newuser:newuser / env "${user_env[@]}" sh -c "cd && $1"; }
version=$(as_user 'tavik --version')
[ "$version" = "tavik $package_version" ] || fail "tavik --version printed '$version'"
# The end of input ends it, as quit does.
out=$(printf 'sc_version\n' | as_user 'timeout 60 tavik' 2>&1) || fail "tavik ended with an error: $out"
echo "$out" | has -x ' -> Tavik By.' || fail "no start-up in: $out"
echo "$out" | has -x " -> sc_version is '8'" || fail "sc_version did not answer 8: $out"
echo "$out" | has "^User Folders: profile in '/home/newuser/.config/tavik/'" || fail "no user folders in: $out"
as_user 'test -f .config/tavik/profile/System.txt && test -f .local/state/tavik/log/Console.txt' ||
  fail "settings or log not in the user's folders"
modes=$(as_user 'stat -c "%a %n" .config .config/tavik .config/tavik/profile .local/state .local/state/tavik \
  .local/state/tavik/log .local/state/tavik/log/Console.txt .config/tavik/profile/System.txt')
[ "$modes" = "700 .config
700 .config/tavik
700 .config/tavik/profile
700 .local/state
700 .local/state/tavik
700 .local/state/tavik/log
600 .local/state/tavik/log/Console.txt
600 .config/tavik/profile/System.txt" ] || fail "the user's folders or files are not private: $modes"

step "tavik as root writes nothing into the program directory"
in_root find "$prog" | sort > "$root.program"
# Root's home as the fresh root's own account database gives it.
root_home=$(in_root getent passwd root | cut -d: -f6)
in_root install -d -m 700 "$root_home/run"
out=$(printf 'sc_version\n' | in_root env HOME="$root_home" USER=root XDG_RUNTIME_DIR="$root_home/run" timeout 60 tavik 2>&1) ||
  fail "tavik ended with an error as root: $out"
echo "$out" | has "^User Folders: profile in '$root_home/.config/tavik/'" || fail "root got no user folders: $out"
in_root find "$prog" | sort | cmp -s - "$root.program" || fail "root's tavik wrote into $prog"

step "tavik-send from the PATH to a running tavik"
answer=$(as_user 'mkfifo input && { tavik < input > out.txt 2>&1 & } && exec 3> input &&
  for i in $(seq 100); do tavik-send sc_version > answer.txt 2> /dev/null && break; sleep 0.1; done;
  tavik-send quit > /dev/null; wait; cat answer.txt')
[ "$answer" = 8 ] || fail "tavik-send sc_version answered '$answer'"

step "apt-get remove tavik"
in_root apt-get remove -y -qq tavik > /dev/null
for f in /usr/bin/tavik /usr/bin/tavik-send "$prog" /usr/include/tipc.h /usr/share/applications/tavik.desktop; do
  in_root test ! -e "$f" || fail "left behind: $f"
done
gone=$(folders | comm -13 - "$root.before")
[ -z "$gone" ] || fail "removing the package took folders that were there before: $gone"
status=$(in_root dpkg-query -W -f='${db:Status-Status}' tavik 2> /dev/null || echo not-installed)
[ "$status" = not-installed ] || fail "dpkg still lists tavik: $status"
echo "package test passed"
