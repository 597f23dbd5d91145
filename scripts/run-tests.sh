#!/usr/bin/env bash
# Runs every test of a build folder. GUI tests need an X server: when none is
# given, a private Xvfb runs for the length of the run.
set -euo pipefail
build=${1:-build}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
here=$(cd "$(dirname "$0")" && pwd)
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$here/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Keep the user's own configuration out of the tests (each test process also
# makes config, data and cache folders of its own).
export LUMIVO_DEBUG_TRACE=0
# Mesa keeps compiled shaders in the cache folder: one of its own in the
# build, kept between runs, so the private cache folders cost no compiling.
export MESA_SHADER_CACHE_DIR=${MESA_SHADER_CACHE_DIR:-$(cd "$build" && pwd)/mesa-shader-cache}
# The window draws every effect once at each engine start (a show must not
# stall the first time an effect comes on); the tests' many engine starts
# skip it, and the engine tests check it.
export LUMIVO_PRIME_EFFECTS=${LUMIVO_PRIME_EFFECTS:-0}

xvfb_pid=""
jack_pid=""
cleanup() {
  for pid in $xvfb_pid $jack_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ]; then
  # Xvfb picks a free display number itself and writes it to the file, so
  # test runs side by side never share (or stop) each other's server.
  number_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -noreset -nolisten tcp 3>"$number_file" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 1 100); do
    [ -s "$number_file" ] && break
    sleep 0.1
  done
  n=$(head -n1 "$number_file" | tr -d '[:space:]')
  rm -f "$number_file"
  if [ -z "$n" ]; then
    echo "run-tests: Xvfb did not start" >&2
    exit 1
  fi
  export DISPLAY=":$n"
fi

# Sound and MIDI tests talk to a private JACK server on the dummy back end (no
# sound card needed). Its name is unique to this run; clients find it through
# JACK_DEFAULT_SERVER and never start a server of their own.
if [ -z "${LUMIVO_TEST_JACK:-}" ]; then
  export LUMIVO_TEST_JACK="lumivo-test-$$"
  jackd -n "$LUMIVO_TEST_JACK" -S -d dummy -r 44100 -p 256 >"$build/jackd.log" 2>&1 &
  jack_pid=$!
  if ! JACK_DEFAULT_SERVER="$LUMIVO_TEST_JACK" JACK_NO_START_SERVER=1 jack_wait -w -t 10 >/dev/null 2>&1; then
    echo "run-tests: the JACK server did not start:" >&2
    cat "$build/jackd.log" >&2
    exit 1
  fi
fi
export JACK_DEFAULT_SERVER="$LUMIVO_TEST_JACK"
export JACK_NO_START_SERVER=1

status=0
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 300 "${@:2}" || status=$?

# LeakSanitizer's stop-the-world tracer can crash by itself at a process's
# exit ("Tracer caught signal 11" in ScanRangeForPointers,
# google/sanitizers#1353) after the test has passed. Such tests, and only
# when every failure is one, run once more; on some machines the crash
# repeats for a test, which then runs a last time without the leak check,
# said here, so the addresses and undefined behaviour are still checked.
# Any other failure fails the run as it is.
failed_list="$build/Testing/Temporary/LastTestsFailed.log"
test_log="$build/Testing/Temporary/LastTest.log"
tracer_only() {
  [ -s "$failed_list" ] && [ -f "$test_log" ] || return 1
  local name section
  while IFS=: read -r _ name; do
    section=$(awk -v head="Testing: $name" '
      !on && length($0) >= length(head) && substr($0, length($0) - length(head) + 1) == head { on = 1 }
      on { print }
      on && /^Test (Passed|Failed)/ { exit }' "$test_log")
    if ! grep -q "Tracer caught signal" <<<"$section" ||
      ! grep -q "LeakSanitizer has encountered a fatal error" <<<"$section" ||
      ! grep -qF "[  PASSED  ]" <<<"$section" || grep -qF "[  FAILED  ]" <<<"$section"; then
      return 1
    fi
  done <"$failed_list"
}
if [ "$status" -ne 0 ] && tracer_only; then
  echo "run-tests: the leak checker crashed at the exit of passing tests; running them once more:" >&2
  cut -d: -f2- "$failed_list" >&2
  status=0
  ctest --test-dir "$build" --output-on-failure --timeout 300 --rerun-failed || status=$?
  if [ "$status" -ne 0 ] && tracer_only; then
    echo "run-tests: the leak checker crashed again; these tests run without it (no leak check for them):" >&2
    cut -d: -f2- "$failed_list" >&2
    status=0
    ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=0" \
      ctest --test-dir "$build" --output-on-failure --timeout 300 --rerun-failed || status=$?
  fi
fi
exit "$status"
