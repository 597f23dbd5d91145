#!/usr/bin/env bash
# Configures a ThreadSanitizer build and builds the named targets, with the
# compiler cache when there is one. Shared by the tsan-*.sh scripts.
#   bash scripts/tsan-build.sh BUILD_DIR TESTS(ON|OFF) TARGET...
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: scripts/tsan-build.sh BUILD_DIR ON|OFF TARGET...}
tests=${2:?usage: scripts/tsan-build.sh BUILD_DIR ON|OFF TARGET...}
shift 2
launcher=()
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMIVO_TSAN=ON \
  -DLUMIVO_TESTS="$tests" -DLUMIVO_BENCHMARKS=OFF "${launcher[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)" --target "$@"
