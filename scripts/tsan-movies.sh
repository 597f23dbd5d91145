#!/usr/bin/env bash
# Builds the movie-sound tests with ThreadSanitizer (in build-tsan-movies/)
# and runs them on the test run's private JACK server: the window thread
# changing volumes while the engine starts and stops movies must raise no
# report in our code.
#   bash scripts/tsan-movies.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-tsan-movies
launcher=()
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMIVO_TSAN=ON \
  -DLUMIVO_TESTS=ON -DLUMIVO_BENCHMARKS=OFF "${launcher[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)" --target test_movie_sound
export TSAN_OPTIONS="suppressions=$PWD/scripts/tsan.supp:halt_on_error=1:second_deadlock_stack=1:report_signal_unsafe=0"
export LUMIVO_DEBUG_TRACE=0
bash scripts/run-tests.sh "$build" -R 'MovieSound'
