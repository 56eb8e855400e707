#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (the core's against an
# AddressSanitizer/UndefinedBehaviorSanitizer build of the core).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
# All C++ keeps the one layout of .clang-format; `clang-format-19 -i <file>` mends a file.
git ls-files -z '*.cpp' '*.h' '*.hpp' '*.c' | xargs -0 clang-format-19 --dry-run -Werror
# No include of app/src reaches a layer above its own unless listed.
python3 scripts/check-includes.py
# The README's fuzz command keeps building; running it stays on demand.
bash scripts/fuzz.sh --build-only
cd build
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
exec ctest --output-on-failure --parallel "$(nproc)" --timeout 600 "$@"
