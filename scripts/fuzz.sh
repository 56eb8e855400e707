#!/usr/bin/env bash
# Fuzzes the core's value decoder with libFuzzer for SECONDS (default 60).
# With --build-only it builds the fuzz target, has clang read every core source, and
# stops (the test command's check).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
source scripts/compiler-cache.sh
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DKELVARAN_BUILD_APP=OFF -DKELVARAN_BUILD_TESTS=OFF \
  -DKELVARAN_BUILD_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
if [ "${1:-}" = "--build-only" ]; then
  cmake --build build-fuzz --target value_decoder_fuzz core_clang_syntax
  exit 0
fi
cmake --build build-fuzz --target value_decoder_fuzz
seconds="${1:-60}"
mkdir -p build-fuzz/corpus
exec build-fuzz/bin/value_decoder_fuzz -max_total_time="$seconds" -max_len=4096 build-fuzz/corpus
