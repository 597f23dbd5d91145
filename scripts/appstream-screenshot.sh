#!/usr/bin/env bash
# The screenshot the AppStream description shows: scripts/screenshot.sh's
# picture of Lumivo playing its demo, cut to the window.
# Usage: scripts/appstream-screenshot.sh [OUT.png]   (default build/screenshots/console.png)
# The picture is published at the address the metainfo file names
# (app/desktop/io.github.lumivo.Lumivo.metainfo.xml), with each release.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build/screenshots/console.png}
mkdir -p "$(dirname "$out")"
full=$(mktemp --suffix=.png)
trap 'rm -f "$full"' EXIT
SCREENSHOT_WAIT=${SCREENSHOT_WAIT:-8} bash "$root/scripts/screenshot.sh" "$full" >/dev/null
# The window is what is not the black screen around it.
box=$(python3 - "$full" "$root/scripts/check-pictures.py" <<'PY'
import importlib.util, sys
spec = importlib.util.spec_from_file_location("pictures", sys.argv[2])
pictures = importlib.util.module_from_spec(spec)
spec.loader.exec_module(pictures)
w, h, ch, rows = pictures.read_png(sys.argv[1])
xs, ys = [], []
for y in range(h):
    row = rows[y]
    for x in range(0, w, 4):
        if row[x * ch:x * ch + 3] != b"\0\0\0":
            xs.append(x)
            ys.append(y)
            break
    for x in range(w - 1, -1, -4):
        if row[x * ch:x * ch + 3] != b"\0\0\0":
            xs.append(x)
            break
x0, y0 = max(min(xs) - 3, 0), max(min(ys) - 1, 0)
x1, y1 = min(max(xs) + 4, w), min(max(ys) + 2, h)
print("%d:%d:%d:%d" % (x1 - x0, y1 - y0, x0, y0))
PY
)
ffmpeg -v error -nostdin -y -i "$full" -vf "crop=$box" -compression_level 9 "$out"
echo "AppStream screenshot: $out ($box)"
