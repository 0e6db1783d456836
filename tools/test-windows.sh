#!/usr/bin/env bash
# Cross-builds tavik for 64-bit and 32-bit Windows with mingw-w64 and runs their tests
# under Wine. Installs what is missing first; libpng is built for both targets from
# Debian's source package, once, inside the build folder.
#   build-windows/deps/<target>/   libpng for the target
#   build-windows/<target>/        the tavik build and its tests
#   build-windows/wine/            a Wine prefix of its own
#   build-windows/linux/           the Linux program that the Windows one is compared with
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD
bash tools/install-windows-deps.sh
jobs=${TAVIK_JOBS:-$(nproc)}
targets=(x86_64 i686)
out=$source/build-windows
mkdir -p "$out/deps"

# libpng's source: Debian's newest source package that the mirror serves.
if [ ! -f "$out/deps/src/CMakeLists.txt" ]; then
  rm -rf "$out/deps/fetch" "$out/deps/src"
  mkdir -p "$out/deps/fetch"
  (
    cd "$out/deps/fetch"
    apt-get source -qq libpng1.6 > /dev/null 2>&1 || {
      ok=0
      for version in $(apt-cache showsrc libpng1.6 | sed -n 's/^Version: //p' | sort -rV); do
        apt-get source -qq "libpng1.6=$version" > /dev/null 2>&1 && { ok=1; break; }
      done
      [ $ok -eq 1 ] || { echo "cannot fetch the source package libpng1.6" >&2; exit 1; }
    }
  )
  mv "$out/deps/fetch"/libpng1.6-*/ "$out/deps/src"
  rm -rf "$out/deps/fetch"
fi

# Each step runs for both targets at once, with half the jobs each.
half=$(( jobs > 1 ? jobs / 2 : 1 ))
both() {
  local pids=() status=0
  for t in "${targets[@]}"; do "$@" "$t" & pids+=($!); done
  for p in "${pids[@]}"; do wait "$p" || status=1; done
  return $status
}
build_libpng() {
  local t=$1 prefix=$out/deps/$1
  [ -f "$prefix/lib/libpng.a" ] && return 0
  cmake -S "$out/deps/src" -B "$out/deps/build-$t" -DCMAKE_TOOLCHAIN_FILE="$source/cmake/mingw-w64-$t.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DPNG_SHARED=OFF -DPNG_STATIC=ON \
    -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF -DSKIP_INSTALL_EXECUTABLES=ON -DSKIP_INSTALL_PROGRAMS=ON \
    -DSKIP_INSTALL_FILES=ON > "$out/deps/build-$t.log" 2>&1 &&
    cmake --build "$out/deps/build-$t" -j "$half" --target install >> "$out/deps/build-$t.log" 2>&1 ||
    { cat "$out/deps/build-$t.log" >&2; return 1; }
}
# zlib is found afresh each time: a tree configured when it was found as a DLL links it in.
build_tavik() {
  local t=$1
  cmake -S "$source" -B "$out/$t" -DCMAKE_TOOLCHAIN_FILE="$source/cmake/mingw-w64-$t.cmake" \
    -DTAVIK_WINDOWS_DEPS="$out/deps/$t" -U "ZLIB_LIBRARY*" > /dev/null &&
    cmake --build "$out/$t" -j "$half"
}
# The Linux program, headless, whose start-up lines tavik.exe must write too; built
# beside the two Windows ones.
build_linux() {
  cmake -S "$source" -B "$out/linux" -DCMAKE_BUILD_TYPE=Release -DTAVIK_X11=OFF -DTAVIK_TESTS=OFF > /dev/null &&
    cmake --build "$out/linux" -j "$half" --target tavik > "$out/linux.log" 2>&1 || { cat "$out/linux.log" >&2; return 1; }
}
both build_libpng
build_linux & linux_pid=$!
both build_tavik
wait "$linux_pid"
export TAVIK_LINUX_TAVIK=$out/linux/tavik

# A private Wine prefix; its server runs for the whole test run, so that tests started in
# parallel do not race to start it.
export WINEPREFIX=$out/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

# One X server with a window manager for the whole run: Wine's desktop process, started
# with the prefix's server, puts every window of the tests on it.
x_pids=()
stop_all() {
  wineserver -k 2> /dev/null || true
  [ ${#x_pids[@]} -eq 0 ] || kill "${x_pids[@]}" 2> /dev/null || true
}
trap stop_all EXIT
start_x() {
  local number=$out/xvfb.display
  rm -f "$number"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3> "$number" > /dev/null 2>&1 &
  x_pids+=($!)
  for _ in $(seq 300); do grep -q . "$number" && break; sleep 0.1; done
  grep -q . "$number" || { echo "Xvfb did not start" >&2; return 1; }
  export DISPLAY=:$(cat "$number")
  HOME=$out openbox --sm-disable > /dev/null 2>&1 &
  x_pids+=($!)
  for _ in $(seq 300); do xprop -root _NET_SUPPORTING_WM_CHECK 2> /dev/null | grep -q window && return 0; sleep 0.1; done
  echo "openbox did not start" >&2
  return 1
}
start_x

mkdir -p "$WINEPREFIX"
# A server of this prefix left from an earlier run would keep that run's display.
wineserver -k > /dev/null 2>&1 && wineserver -w || true
wineserver -p > /dev/null 2>&1 || true
wineboot -i > /dev/null 2>&1 || true
# The 64-bit program is also driven by the 32-bit client program and tipc.dll.
export TAVIK_CLIENT32=$out/i686/tests/tipc_client.exe TAVIK_TIPC32=$out/i686/tipc/tipc.dll
status=0
for t in "${targets[@]}"; do
  echo "== tests: windows $t"
  # Under load Wine now and then fails to start a test's process at all ("ShellExecuteEx
  # failed"); a test that fails is run once more, and one that fails twice fails the run.
  ctest --test-dir "$out/$t" --output-on-failure -j "$jobs" --repeat until-pass:2 || status=1
done
exit $status
