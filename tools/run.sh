#!/usr/bin/env bash
# Builds tavik, installs it as a program directory (default: ~/tavik, or the first argument)
# and starts it with its default character. Installs what is missing first.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
prefix="${1:-$HOME/tavik}"
cmake -S . -B build > /dev/null
cmake --build build -j "$(nproc)"
cmake --install build --prefix "$prefix" > /dev/null
exec "$prefix/tavik"
