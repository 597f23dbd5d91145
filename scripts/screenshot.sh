#!/usr/bin/env bash
# Lumivo on a private 1920x1080 Xvfb with its demo project, a cell playing on
# each deck, and a screenshot of the screen once the output has drawn.
# Usage: scripts/screenshot.sh OUT.png [lumivo arguments]
#   LUMIVO_BUILD  the build folder (default build)
#   LUMIVO_AUTOPLAY  the cells to play (default "A2 B1": cell 2 of deck A's
#                 bank, cell 1 of deck B's)
#   SCREENSHOT_WAIT  seconds from start to the screenshot (default 6)
#   LUMIVO_DATA_HOME  the XDG data folder (user effects), default a new empty one
#   SCREENSHOT_SCREEN  the screen's size (default 1920x1080)
#   LUMIVO_WINDOW  "max" maximises the window, "WxH" sizes it
set -euo pipefail
out=${1:?usage: scripts/screenshot.sh OUT.png [lumivo arguments]}
shift
root=$(cd "$(dirname "$0")/.." && pwd)
build=${LUMIVO_BUILD:-$root/build}
wait_s=${SCREENSHOT_WAIT:-6}
work=$(mktemp -d)
xvfb_pid=""
lumivo_pid=""
cleanup() {
  for pid in $lumivo_pid $xvfb_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 "${SCREENSHOT_SCREEN:-1920x1080}x24" -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
display=":$(head -n1 "$work/display" | tr -d '[:space:]')"
[ "$display" != ":" ] || { echo "screenshot: Xvfb did not start" >&2; exit 1; }

# Private user folders: the picture shows the program as shipped.
DISPLAY=$display XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="${LUMIVO_DATA_HOME:-$work/data}" \
  XDG_CACHE_HOME="$work/cache" LUMIVO_MESSAGES=stderr \
  LUMIVO_AUTOPLAY="${LUMIVO_AUTOPLAY:-A2 B1}" "$build/bin/lumivo" "$@" >"$work/lumivo.log" 2>&1 &
lumivo_pid=$!
# Started once the window has queued its project; then the load and the
# first frames.
for _ in $(seq 1 300); do
  grep -q "Loading demo file" "$work/lumivo.log" 2>/dev/null && break
  kill -0 "$lumivo_pid" 2>/dev/null || { cat "$work/lumivo.log" >&2; echo "screenshot: lumivo ended" >&2; exit 1; }
  sleep 0.1
done
sleep "$wait_s"
DISPLAY=$display "$build/tools/screen_grab" "$out"
echo "Screenshot: $out"
