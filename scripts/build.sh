#!/usr/bin/env bash
# Configures and builds the tree in build/ (set-up first).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# The compiler cache serves a clean clone in any folder: paths below the tree are hashed relative
# to it, and the precompiled headers are cached too.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-10G}"
export CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVARAN_BUILD_TESTS="${KELVARAN_BUILD_TESTS:-ON}" >/dev/null
cmake --build build --parallel "$(nproc)"
