#!/usr/bin/env bash
# Installs what is missing, builds, and starts Ormiva; arguments go to the app.
set -euo pipefail
cd "$(dirname "$0")/.."
KELVARAN_BUILD_TESTS=OFF bash scripts/build.sh
exec build/bin/Ormiva "$@"
