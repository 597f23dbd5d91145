#!/usr/bin/env bash
# Builds Lumivo's Debian packages (lumivo and lumivo-data) from the working
# tree, committed or not, and checks them with lintian.
# Usage: scripts/build-deb.sh [OUT_DIR]   (default build-deb)
# The tree is copied to OUT_DIR/src/lumivo, always the same folder, so that
# the compiler cache (ccache, when installed) serves a rebuild; the packages,
# the .changes file and lintian's report land in OUT_DIR.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build-deb}
mkdir -p "$out"
out=$(cd "$out" && pwd)
src=$out/src/lumivo

rm -rf "$out/src"
mkdir -p "$src"
if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  # Tracked and new files, not what .gitignore leaves out (build folders);
  # a file deleted but not yet committed is skipped.
  (cd "$root" && git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
    tar --null -T - -cf -) | tar -xf - -C "$src"
else
  (cd "$root" && tar --exclude='./build*' --exclude=./.git -cf - .) | tar -xf - -C "$src"
fi

rm -f "$out"/*.deb "$out"/*.ddeb "$out"/*.changes "$out"/*.buildinfo
echo "Building the packages in $src (log: $out/build.log)"
jobs=$(nproc)
if ! (cd "$src" && DEB_BUILD_OPTIONS="parallel=$jobs ${DEB_BUILD_OPTIONS:-}" \
      dpkg-buildpackage -b -us -uc) >"$out/build.log" 2>&1; then
  tail -n 40 "$out/build.log"
  echo "build-deb: dpkg-buildpackage failed (log: $out/build.log)" >&2
  exit 1
fi
mv "$out"/src/*.deb "$out"/src/*.changes "$out"/src/*.buildinfo "$out"/
mv "$out"/src/*.ddeb "$out"/ 2>/dev/null || true
changes=$(ls "$out"/lumivo_*.changes)
# The .changes names the packages from the folder it is in.
if command -v lintian >/dev/null; then
  lintian --fail-on error --info "$changes" | tee "$out/lintian.txt"
fi
ls -1 "$out"/*.deb
