#!/usr/bin/env bash
# Builds tavik three times (optimised; with AddressSanitizer and UndefinedBehaviorSanitizer;
# headless with ThreadSanitizer) and runs every test in each build, then builds the fuzz targets with clang and runs each
# for a short smoke time (TAVIK_FUZZ_SMOKE_SECONDS, 20 by default). Installs what is missing
# first.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh test
jobs=${TAVIK_JOBS:-$(nproc)}
variants=(build build-asan build-tsan build-fuzz)
for variant in "${variants[@]}"; do
  flags=()
  [ "$variant" = build ] && flags+=(-DTAVIK_TESTS=ON)  # tools/run.sh configures it without
  [ "$variant" = build-asan ] && flags+=(-DTAVIK_TESTS=ON -DTAVIK_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
  [ "$variant" = build-tsan ] && flags+=(-DTAVIK_TESTS=ON -DTAVIK_TSAN=ON -DTAVIK_X11=OFF)
  [ "$variant" = build-fuzz ] && flags+=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTAVIK_FUZZ=ON
                                         -DTAVIK_X11=OFF -DTAVIK_TESTS=OFF
                                         -DTAVIK_FUZZ_SMOKE_SECONDS="${TAVIK_FUZZ_SMOKE_SECONDS:-20}")
  cmake -S . -B "$variant" "${flags[@]}" > /dev/null
  cmake --build "$variant" -j "$jobs"
done
status=0
# Every process of the ThreadSanitizer tree (tavik, and the test programs that load
# libtipc.so) writes what it reports here; any report fails the run.
races=$PWD/build-tsan/races
rm -rf "$races" && mkdir -p "$races"
for variant in "${variants[@]}"; do
  echo "== tests: $variant"
  # Leaks that system libraries loaded by Qt keep until the process ends are not ours.
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    LSAN_OPTIONS=suppressions="$PWD/tests/x11/lsan.supp" \
    TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp:second_deadlock_stack=1:log_path=$races/report" \
    ctest --test-dir "$variant" --output-on-failure -j "$jobs" || status=1
done
if compgen -G "$races/report*" > /dev/null; then
  echo "== ThreadSanitizer reports"
  cat "$races"/report*
  status=1
fi
exit $status
