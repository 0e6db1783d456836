#!/usr/bin/env bash
# Builds tavik, installs it as a program directory (default: ~/tavik, or the first argument)
# and starts it with its default character. Installs what building and running need first
# (nothing of the tests). Installing over an earlier install keeps the files the user has
# changed (tools/install-program.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh run
prefix="${1:-$HOME/tavik}"
cmake -S . -B build -DTAVIK_TESTS=OFF > /dev/null
cmake --build build -j "$(nproc)"
bash tools/install-program.sh build "$prefix"
exec "$prefix/tavik"
