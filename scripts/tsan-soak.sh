#!/usr/bin/env bash
# Builds the engine's soak program with ThreadSanitizer (in build-tsan/) and
# runs it: any race or lock-order report in our code fails the run.
#   bash scripts/tsan-soak.sh [SECONDS] [SEED]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
seed=${2:-1}
build=build-tsan
bash scripts/tsan-build.sh "$build" OFF soak
export TSAN_OPTIONS="suppressions=$PWD/scripts/tsan.supp:halt_on_error=1:second_deadlock_stack=1:report_signal_unsafe=0"
export LUMIVO_DEBUG_TRACE=0
log="$build/soak.log"
status=0
"$build/bin/soak" --seconds "$seconds" --seed "$seed" >"$log" 2>&1 || status=$?
grep '^soak' "$log" || true
if [ "$status" -ne 0 ] || grep -q 'WARNING: ThreadSanitizer' "$log"; then
  echo "tsan-soak: failed (status $status); the reports and the end of $log:" >&2
  grep -A40 'WARNING: ThreadSanitizer' "$log" | head -n 200 >&2 || true
  tail -n 40 "$log" >&2
  exit 1
fi
