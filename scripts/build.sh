#!/usr/bin/env bash
# Configures and builds the tree in build/ (set-up first).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
source scripts/compiler-cache.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVARAN_BUILD_TESTS="${KELVARAN_BUILD_TESTS:-ON}" >/dev/null
cmake --build build --parallel "$(nproc)"
