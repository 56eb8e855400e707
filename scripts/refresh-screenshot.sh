#!/usr/bin/env bash
# Retakes the README's pictures of the window after start: builds the window tests, runs the one test
# that takes them (it writes build/test-output/readme_*_mode.png), and copies them to docs/.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/compiler-cache.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --parallel "$(nproc)" --target app_window_tests Ormiva
QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software \
  build/bin/app_window_tests app_startup_test windowAfterStartShowsATerminalAndAChat
mkdir -p docs
cp build/test-output/readme_chat_mode.png docs/window-chat-mode.png
cp build/test-output/readme_code_mode.png docs/window-code-mode.png
echo "docs/window-chat-mode.png and docs/window-code-mode.png refreshed; look at them before committing them."
