#!/usr/bin/env bash
# Builds tavik twice (optimised, and with AddressSanitizer and UndefinedBehaviorSanitizer)
# and runs every test in both builds. Installs what is missing first.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
jobs=${TAVIK_JOBS:-$(nproc)}
for variant in build build-asan; do
  flags=()
  [ "$variant" = build-asan ] && flags+=(-DTAVIK_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
  cmake -S . -B "$variant" "${flags[@]}" > /dev/null
  cmake --build "$variant" -j "$jobs"
done
status=0
for variant in build build-asan; do
  echo "== tests: $variant"
  # Leaks that system libraries loaded by Qt keep until the process ends are not ours.
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    LSAN_OPTIONS=suppressions="$PWD/tests/x11/lsan.supp" \
    ctest --test-dir "$variant" --output-on-failure -j "$jobs" || status=1
done
exit $status
