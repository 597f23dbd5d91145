#!/usr/bin/env bash
# Fuzzes one reader for a fixed time. Builds with clang into its own folder
# (build-fuzz/) and fails when the fuzzer finds a crash or a sanitizer error.
# Usage: scripts/fuzz.sh NAME [seconds]   (default 60)
# NAME is a target fuzz_NAME in fuzz/, seeded from fuzz/corpus/NAME/, with the
# dictionary fuzz/NAME.dict when there is one. scripts/fuzz.sh --list prints
# every NAME.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)

if [ "${1:-}" = "--list" ]; then
  sed -n -e 's/^lumivo_fuzzer(\([a-z0-9_]*\) .*/\1/p' \
    -e 's/^add_executable(fuzz_\([a-z0-9_]*\) .*/\1/p' "$root/fuzz/CMakeLists.txt"
  exit 0
fi
name=${1:?usage: scripts/fuzz.sh NAME [seconds]}
seconds=${2:-60}
build=${LUMIVO_FUZZ_BUILD:-$root/build-fuzz}

bash "$here/install-deps.sh"

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
fi
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLUMIVO_FUZZ=ON -DLUMIVO_TESTS=OFF -DLUMIVO_BENCHMARKS=OFF "${launcher[@]}" >/dev/null
cmake --build "$build" --target "fuzz_$name" -j "${JOBS:-1}"

# The seeds stay as committed; what the fuzzer learns goes to the build folder.
corpus="$build/corpus-$name"
mkdir -p "$corpus" "$build/crashes"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$here/lsan.supp:print_suppressions=0}
export LUMIVO_DEBUG_TRACE=0
dict=()
if [ -f "$root/fuzz/$name.dict" ]; then
  dict=(-dict="$root/fuzz/$name.dict")
fi
cd "$build"
rm -f "$build/crashes/$name-"*
status=0
"$build/bin/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$build/crashes/$name-" -print_final_stats=1 "${dict[@]}" \
  "$corpus" "$root/fuzz/corpus/$name" || status=$?
# The crash files stay on the machine that ran the fuzzer; print them so a log
# from elsewhere is enough to reproduce (base64 -d > file, then fuzz_NAME file).
for f in "$build/crashes/$name-"*; do
  [ -f "$f" ] || continue
  echo "== $(basename "$f"), $(stat -c %s "$f") bytes, base64:"
  head -c 16384 "$f" | base64 -w 100
done
exit "$status"
