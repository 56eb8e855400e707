#!/usr/bin/env bash
# Times the test command as a small CI machine runs it: a clean clone of the committed tree, on two
# cores (taskset -c 0,1). "cold" starts from an empty compiler cache, "warm" (default) uses the usual one.
# The log and the times land in build/time-tests-<mode>.log.
set -euo pipefail
cd "$(dirname "$0")/.."
mode="${1:-warm}"
case "$mode" in cold | warm) ;; *) echo "usage: $0 [cold|warm]" >&2; exit 2 ;; esac

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
git clone -q . "$scratch/clone"
[ "$mode" = cold ] && export CCACHE_DIR="$scratch/ccache"
mkdir -p build
log="$PWD/build/time-tests-$mode.log"

start=$(date +%s)
status=0
(cd "$scratch/clone" && taskset -c 0,1 bash scripts/test.sh) >"$log" 2>&1 || status=$?
seconds=$(($(date +%s) - start))
built=$(grep -m1 -n "Test project" "$log" | cut -d: -f1 || true)
{
  echo "mode: $mode, exit status: $status, total: $((seconds / 60)) min $((seconds % 60)) s"
  grep -E "tests passed|tests failed" "$log" || true
} | tee -a "$log"
exit "$status"
