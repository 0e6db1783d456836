#!/usr/bin/env bash
# Builds tavik twice (optimised, and with AddressSanitizer and UndefinedBehaviorSanitizer)
# and runs every test in both builds, then builds the fuzz targets with clang and runs each
# for a short smoke time (TAVIK_FUZZ_SMOKE_SECONDS, 20 by default). Installs what is missing
# first.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh test
jobs=${TAVIK_JOBS:-$(nproc)}
for variant in build build-asan build-fuzz; do
  flags=()
  [ "$variant" = build ] && flags+=(-DTAVIK_TESTS=ON)  # tools/run.sh configures it without
  [ "$variant" = build-asan ] && flags+=(-DTAVIK_TESTS=ON -DTAVIK_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
  [ "$variant" = build-fuzz ] && flags+=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTAVIK_FUZZ=ON
                                         -DTAVIK_X11=OFF -DTAVIK_TESTS=OFF
                                         -DTAVIK_FUZZ_SMOKE_SECONDS="${TAVIK_FUZZ_SMOKE_SECONDS:-20}")
  cmake -S . -B "$variant" "${flags[@]}" > /dev/null
  cmake --build "$variant" -j "$jobs"
done
status=0
for variant in build build-asan build-fuzz; do
  echo "== tests: $variant"
  # Leaks that system libraries loaded by Qt keep until the process ends are not ours.
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    LSAN_OPTIONS=suppressions="$PWD/tests/x11/lsan.supp" \
    ctest --test-dir "$variant" --output-on-failure -j "$jobs" || status=1
done
exit $status
