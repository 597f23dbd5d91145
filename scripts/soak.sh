#!/usr/bin/env bash
# Runs the soak program of a build folder (the engine off-screen under random
# operations) with the sanitizer settings of the tests. Its user log goes to
# BUILD/soak.log; the summary lines are shown, the end of the log too when
# the run fails.
#   bash scripts/soak.sh [BUILD] [SECONDS] [SEED]
set -euo pipefail
build=${1:-build}
seconds=${2:-60}
seed=${3:-1}
here=$(cd "$(dirname "$0")" && pwd)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$here/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LUMIVO_DEBUG_TRACE=0
log="$build/soak.log"
status=0
"$build/bin/soak" --seconds "$seconds" --seed "$seed" >"$log" 2>&1 || status=$?
grep '^soak' "$log" || true
if [ "$status" -ne 0 ]; then
  echo "soak: failed with status $status; the end of $log:" >&2
  tail -n 60 "$log" >&2
fi
exit "$status"
