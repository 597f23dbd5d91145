#!/usr/bin/env bash
# Fuzzes the readers of projects, banks and preferences for a fixed time.
# Builds with clang into its own folder (build-fuzz/) and fails when the
# fuzzer finds a crash, a sanitizer error or a bank that does not survive a
# round trip. Usage: scripts/fuzz-model.sh [seconds]   (default 60)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
seconds=${1:-60}
build=${LUMIVO_FUZZ_BUILD:-$root/build-fuzz}

bash "$here/install-deps.sh"

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLUMIVO_FUZZ=ON -DLUMIVO_TESTS=OFF -DLUMIVO_BENCHMARKS=OFF >/dev/null
cmake --build "$build" --target fuzz_model -j "${JOBS:-1}"

# The seeds stay as committed; what the fuzzer learns goes to the build folder.
corpus="$build/corpus-model"
mkdir -p "$corpus" "$build/crashes"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$here/lsan.supp:print_suppressions=0}
export LUMIVO_DEBUG_TRACE=0
cd "$build"
"$build/bin/fuzz_model" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$build/crashes/" -print_final_stats=1 -dict="$root/fuzz/model.dict" \
  "$corpus" "$root/fuzz/corpus/model"
