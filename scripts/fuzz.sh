#!/usr/bin/env bash
# Fuzzes the core's value decoder with libFuzzer for SECONDS (default 60).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
seconds="${1:-60}"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DKELVARAN_BUILD_APP=OFF -DKELVARAN_BUILD_TESTS=OFF \
  -DKELVARAN_BUILD_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz --target value_decoder_fuzz
mkdir -p build-fuzz/corpus
exec build-fuzz/bin/value_decoder_fuzz -max_total_time="$seconds" -max_len=4096 build-fuzz/corpus
