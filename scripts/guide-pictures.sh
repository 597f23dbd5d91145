#!/usr/bin/env bash
# The user guide's two pictures of the window, taken from the program just
# built. A picture that cannot be taken (no Xvfb, a program too slow to
# start on a loaded machine) is left out with a line saying so: the guide
# reads without it, and the build goes on.
# Usage: scripts/guide-pictures.sh BUILD_DIR SHOTS_DIR
build=${1:?usage: scripts/guide-pictures.sh BUILD_DIR SHOTS_DIR}
shots=${2:?usage: scripts/guide-pictures.sh BUILD_DIR SHOTS_DIR}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$shots"
for shot in "1920x1080 console.png" "1280x800 console-1280.png"; do
  set -- $shot
  if ! SCREENSHOT_SCREEN=$1 LUMIVO_WINDOW=max LUMIVO_BUILD="$build" \
    "$here/screenshot.sh" "$shots/$2" >/dev/null 2>&1; then
    echo "guide: no $1 picture of the window (is Xvfb installed?)"
  fi
  touch "$shots/$2"
done
