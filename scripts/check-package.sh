#!/usr/bin/env bash
# Builds the Debian packages, installs them with apt into a clean Debian 12
# root, runs the programs there (lumivo --version, FlashGate, lumivo-render
# on the demo, whose pictures are checked), removes and purges them and
# checks that nothing of them is left. Runs as root (chroot, mounts).
# Usage: scripts/check-package.sh [--prepare-root]
#   LUMIVO_CI_CACHE   where the base root and apt's downloads are kept
#                     between runs (default /var/cache/lumivo-ci)
#   DEBIAN_MIRROR     default http://deb.debian.org/debian
#   LUMIVO_DEB_DIR    packages already built there: skip the build
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cache=${LUMIVO_CI_CACHE:-/var/cache/lumivo-ci}
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
base=$cache/bookworm-base.tar
start=$(date +%s)
say() { echo "check-package [$(($(date +%s) - start)) s]: $*"; }

if [ "$(id -u)" -ne 0 ]; then
  echo "check-package: needs root (debootstrap, chroot and mounts)" >&2
  exit 1
fi
mkdir -p "$cache/apt-archives/partial" "$cache/apt-lists/partial"

# The base system: debootstrap's minimal bookworm, with the updates and
# security suites, made once and kept as a tarball; remade when a month old
# so that apt's lists and the base stay close to the archive.
prepare_base() {
  if [ -s "$base" ] && [ -z "$(find "$base" -mtime +30)" ]; then
    return
  fi
  say "making the base root (debootstrap bookworm, once)"
  local tmp=$cache/base.tmp
  rm -rf "$tmp"
  debootstrap --variant=minbase --cache-dir="$cache/apt-archives" bookworm "$tmp" "$mirror" \
    >"$cache/debootstrap.log" 2>&1 || {
    tail -n 20 "$cache/debootstrap.log"
    echo "check-package: debootstrap failed (log: $cache/debootstrap.log)" >&2
    exit 1
  }
  cat >"$tmp/etc/apt/sources.list" <<SOURCES
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb http://deb.debian.org/debian-security bookworm-security main
SOURCES
  # A throw-away root: dpkg need not sync every file it unpacks.
  echo force-unsafe-io >"$tmp/etc/dpkg/dpkg.cfg.d/unsafe-io"
  rm -rf "$tmp"/var/cache/apt/archives/*.deb
  tar -C "$tmp" -cf "$base.new" . && mv "$base.new" "$base"
  rm -rf "$tmp"
}

prepare_base
[ "${1:-}" = "--prepare-root" ] && exit 0

debs=${LUMIVO_DEB_DIR:-}
if [ -z "$debs" ]; then
  say "building the packages"
  bash "$root/scripts/build-deb.sh" "$root/build-deb"
  debs=$root/build-deb
fi
version=$(sed -n '1s/^lumivo (\([^)]*\)).*/\1/p' "$root/debian/changelog")
deb=$(ls "$debs"/lumivo_"$version"_*.deb)
data=$(ls "$debs"/lumivo-data_"$version"_all.deb)
say "packages: $(basename "$deb") $(basename "$data")"

chroot_dir=$(mktemp -d /var/tmp/lumivo-root.XXXXXX)
mounts=()
cleanup() {
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
    umount "${mounts[$i]}" 2>/dev/null || umount -l "${mounts[$i]}" 2>/dev/null || true
  done
  rm -rf --one-file-system "$chroot_dir"
}
trap cleanup EXIT
bind() { mount --bind "$1" "$2" && mounts+=("$2"); }

tar -C "$chroot_dir" -xf "$base"
mount -t proc proc "$chroot_dir/proc" && mounts+=("$chroot_dir/proc")
# apt's downloads and lists are kept between runs.
bind "$cache/apt-archives" "$chroot_dir/var/cache/apt/archives"
bind "$cache/apt-lists" "$chroot_dir/var/lib/apt/lists"
cp /etc/resolv.conf "$chroot_dir/etc/resolv.conf" 2>/dev/null || true
mkdir -p "$chroot_dir/tmp/debs"
cp "$deb" "$data" "$chroot_dir/tmp/debs/"
in_root() { chroot "$chroot_dir" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
  LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"; }

say "installing into a clean root ($chroot_dir)"
in_root apt-get -qq update
in_root apt-get install -y -qq -o Dpkg::Use-Pty=0 /tmp/debs/"$(basename "$deb")" \
  /tmp/debs/"$(basename "$data")" >"$debs/chroot-install.log" 2>&1 || {
  tail -n 30 "$debs/chroot-install.log"
  echo "check-package: apt could not install the packages" >&2
  exit 1
}
in_root dpkg-query -L lumivo lumivo-data | sort -u >"$debs/installed-files.txt"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The programs, as a user without a display.
got=$(in_root lumivo --version) || fail "lumivo --version failed"
[ "$got" = "lumivo $version" ] || fail "lumivo --version says '$got', not 'lumivo $version'"
# Here-strings, not pipes into grep -q: with pipefail the writer's broken
# pipe would count as a failure.
grep -q '^usage: lumivo' <<<"$(in_root lumivo --help)" || fail "lumivo --help"
grep -q '^usage: lumivo-prepare' <<<"$(in_root lumivo-prepare --help)" || fail "lumivo-prepare --help"
in_root man -w lumivo-render >/dev/null 2>&1 || [ -e "$chroot_dir/usr/share/man/man1/lumivo-render.1.gz" ] ||
  fail "no manual page for lumivo-render"
in_root mkdir -p /home/vj
user_env=(HOME=/home/vj XDG_CONFIG_HOME=/home/vj/.config XDG_DATA_HOME=/home/vj/.local/share
  XDG_CACHE_HOME=/home/vj/.cache)
flash=$(in_root env "${user_env[@]}" FlashGate 2>&1) || fail "FlashGate failed"
grep -q '^FlashGate: ' <<<"$flash" || fail "FlashGate said: $flash"

say "rendering the demo with the installed lumivo-render"
# Still pictures without a moving effect, mixed through a mask transition with
# a master effect: the same frames on every run, so comparable.
render_args=(-a 1 -b 1 -x 0.4 -t 'Smooth Circular Mask' -m Mirror --amount 0.5 -n 30 -s 320x240)
if ! in_root env "${user_env[@]}" lumivo-render "${render_args[@]}" -o /tmp/render \
  >"$debs/chroot-render.log" 2>&1; then
  cat "$debs/chroot-render.log"
  fail "lumivo-render failed in the clean root"
else
  reference=""
  # The same run from the build tree, when there is one: the installed
  # programs must draw what the build draws.
  if [ -x "$root/build/bin/lumivo-render" ]; then
    reference=$(mktemp -d)
    env "${user_env[@]/\/home\/vj/$reference}" "$root/build/bin/lumivo-render" "${render_args[@]}" \
      -o "$reference" >/dev/null 2>&1 || reference=""
  fi
  python3 "$root/scripts/check-pictures.py" "$chroot_dir/tmp/render" $reference ||
    fail "the installed lumivo-render's pictures"
  [ -n "$reference" ] && rm -rf "$reference"
fi

# The installed lumivo-prepare makes a HAP file of the demo's movie with
# Debian's FFmpeg (its HAP encoder).
in_root cp /usr/share/lumivo/Content/testcard.mp4 /tmp/testcard.mp4
got=$(in_root lumivo-prepare /tmp/testcard.mp4 2>"$debs/chroot-prepare.log") || got=""
[ "$got" = "/tmp/testcard.hap.mov" ] && [ -s "$chroot_dir/tmp/testcard.hap.mov" ] ||
  fail "lumivo-prepare on the demo's movie said '$got' ($(tail -n 1 "$debs/chroot-prepare.log"))"

# The desktop knows the file types (shared-mime-info's trigger ran).
grep -q 'application/x-lumivo-project:\*\.lmv$' "$chroot_dir/usr/share/mime/globs2" ||
  fail "the project type is not in the MIME database"

# The user's own files, which removing the package must leave alone.
in_root mkdir -p /home/vj/.local/share/lumivo
echo '<Lumivo_MAPPING/>' >"$chroot_dir/home/vj/.local/share/lumivo/mappings.xml"

say "removing and purging"
in_root apt-get remove -y -qq -o Dpkg::Use-Pty=0 lumivo lumivo-data >/dev/null
# Nothing is left to purge when the packages have no configuration files;
# dpkg says so and goes on (apt would no longer know their names).
in_root dpkg --purge lumivo lumivo-data >/dev/null 2>&1
left=""
while IFS= read -r f; do
  # Folders other packages share (usr/share/icons ...) stay.
  if [ -e "$chroot_dir$f" ] && [ ! -d "$chroot_dir$f" ]; then
    left+=" $f"
  fi
done <"$debs/installed-files.txt"
[ -z "$left" ] || fail "left after removal:$left"
[ -e "$chroot_dir/usr/share/lumivo" ] && fail "/usr/share/lumivo is left after removal"
grep -q 'lumivo' "$chroot_dir/usr/share/mime/globs2" && fail "the MIME database still names lumivo"
grep -q 'install ok' <<<"$(in_root dpkg-query -W -f='${Status}\n' lumivo 2>/dev/null)" &&
  fail "lumivo is still installed"
[ -s "$chroot_dir/home/vj/.local/share/lumivo/mappings.xml" ] || fail "the user's file went"

if [ $failures -ne 0 ]; then
  echo "check-package: $failures failure(s)" >&2
  exit 1
fi
say "the package installs, runs, renders the demo and goes away cleanly"
