#!/usr/bin/env bash
# Builds lumivo and show_soak with ThreadSanitizer (in build-tsan/) and runs a
# show: any race or lock-order report in our code, in the program or in
# show_soak, fails the run. The program's logs stay in build-tsan/show-logs.
#   bash scripts/tsan-show-soak.sh [SECONDS] [WARMUP_SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-300}
warmup=${2:-30}
build=build-tsan
bash scripts/tsan-build.sh "$build" OFF lumivo show_soak
# Every report of the run is gathered (the program goes on after one), then
# any fails it.
export TSAN_OPTIONS="suppressions=$PWD/scripts/tsan.supp:halt_on_error=0:second_deadlock_stack=1:report_signal_unsafe=0"
export LUMIVO_DEBUG_TRACE=0
logs="$build/show-logs"
rm -rf "$logs"
mkdir -p "$logs"
status=0
"$build/bin/show_soak" --seconds "$seconds" --warmup "$warmup" --logs "$PWD/$logs" \
  >"$logs/show_soak.txt" 2>&1 || status=$?
grep -E '^(show|fault)' "$logs/show_soak.txt" || true
if grep -l 'WARNING: ThreadSanitizer' "$logs"/* >/dev/null 2>&1; then
  echo "tsan-show-soak: ThreadSanitizer reports:" >&2
  grep -h -A40 'WARNING: ThreadSanitizer' "$logs"/* | head -n 300 >&2
  exit 1
fi
# The show's own goals (stalls, memory) are not the thread checker's: an
# instrumented program is several times slower. Only a crash or a failed
# check fails the run here.
if grep -qE '^fault .* FAILED|crashes=[1-9]' "$logs/show_soak.txt"; then
  echo "tsan-show-soak: the show failed (status $status); the end of its output:" >&2
  tail -n 40 "$logs/show_soak.txt" >&2
  exit 1
fi
