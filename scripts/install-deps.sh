#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Lumivo needs.
# Does nothing slow when they are all present already.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config ccache
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # sanitizer and fuzzing runtime
  clang libclang-rt-14-dev
  # toolkit, XML, zip
  libwxgtk3.2-dev libgtk-3-dev libtinyxml-dev zlib1g-dev
  # JSON (the headers of ISF effects)
  nlohmann-json3-dev
  # X11 and OpenGL (GLX on windows, EGL surfaceless off-screen)
  libx11-dev libxrandr-dev libgl-dev libopengl-dev libegl-dev libgl1-mesa-dri libegl1-mesa-dev
  # shader translation
  # (glslang-tools: glslang's CMake package names glslangValidator and fails without it)
  glslang-dev glslang-tools spirv-tools libspirv-cross-c-shared-dev
  # GUI tests without a display; two-monitor tests on Xorg's dummy driver;
  # simulated input
  xvfb xauth xserver-xorg-core xserver-xorg-video-dummy x11-xserver-utils xdotool
  # movies, cameras and their test fixtures (FFmpeg libraries and command)
  libavformat-dev libavcodec-dev libavdevice-dev libavfilter-dev libswscale-dev libswresample-dev
  libavutil-dev ffmpeg
  # HAP movies played as compressed textures (their Snappy layer)
  libsnappy-dev
  # Flash rasterising
  libcairo2-dev libjpeg-dev zlib1g-dev liblzma-dev fonts-dejavu-core
  # sound in and out, MIDI; a private JACK server for their tests
  librtaudio-dev librtmidi-dev liblo-dev jackd2 libjack-jackd2-dev
  # the beat-tracking benchmark's reference
  aubio-tools
  # manual pages; the desktop entry's, AppStream's and MIME checks
  scdoc desktop-file-utils appstream shared-mime-info man-db
  # the translation catalogues (msgfmt)
  gettext
  # the output offered to other programs as a PipeWire camera; the daemon its
  # test starts
  libpipewire-0.3-dev pipewire-bin
  # the Debian package, its checks and the clean root it is tried in
  debhelper dpkg-dev fakeroot lintian debootstrap
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
