#!/usr/bin/env bash
# Runs one fuzz target for SECONDS seconds, starting from its seed corpus (tests/fuzz/corpus/
# NAME) and the working corpus that earlier runs grew in the fuzz build tree
# (fuzz-work/NAME/corpus); a crash, hang or leak leaves its input in fuzz-work/NAME/ and
# makes the script fail. Further arguments go to libFuzzer (-jobs=4 -workers=4 for four
# processes). Builds the fuzz tree build-fuzz with clang first; TAVIK_FUZZ_BUILD names a
# tree that is already built instead, and TAVIK_FUZZ_FRESH=1 starts without the working
# corpus (the short runs of ctest).
#
#   tools/fuzz.sh NAME SECONDS [libFuzzer options]
#   tools/fuzz.sh --list
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD
names=$(cd tests/fuzz && ls fuzz_*.cpp | sed 's/^fuzz_//; s/\.cpp$//')
if [ "${1:-}" = --list ]; then
  echo "$names"
  exit 0
fi
if [ $# -lt 2 ] || ! echo "$names" | grep -qx -- "$1"; then
  echo "usage: tools/fuzz.sh NAME SECONDS [libFuzzer options]; NAME is one of:" $names >&2
  exit 2
fi
name=$1
seconds=$2
shift 2
build=${TAVIK_FUZZ_BUILD:-}
if [ -z "$build" ]; then
  build=$source/build-fuzz
  cmake -S . -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTAVIK_FUZZ=ON \
    -DTAVIK_X11=OFF -DTAVIK_TESTS=OFF > /dev/null
  cmake --build "$build" -j "${TAVIK_JOBS:-4}" --target "fuzz_$name"
fi
work=$build/fuzz-work/$name
[ "${TAVIK_FUZZ_FRESH:-0}" = 1 ] && rm -rf "$work"
mkdir -p "$work/corpus"
options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 -print_final_stats=1
         -artifact_prefix="$work/")
[ -f "tests/fuzz/$name.dict" ] && options+=(-dict="$source/tests/fuzz/$name.dict")
# Leaks and undefined behaviour count as crashes; what Qt's system libraries keep is not ours
# (and not linked here).
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$work"
"$build/tests/fuzz/fuzz_$name" "${options[@]}" "$@" "$work/corpus" "$source/tests/fuzz/corpus/$name"
