#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The Zandrel developers
# SPDX-License-Identifier: GPL-3.0-or-later
# Sets up, builds and then runs or tests the program.
#   ./build.sh run    install missing Debian packages, build, start the program
#   ./build.sh test   install missing Debian packages, build, run every test
#                     (a release build, then an AddressSanitizer and
#                     UndefinedBehaviorSanitizer build, then a
#                     ThreadSanitizer build)
set -euo pipefail
cd "$(dirname "$0")"

command=${1:-run}

build_packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-wayland libfluidsynth-dev fluid-soundfont-gm
  librtmidi-dev libjack-jackd2-dev libasound2-dev libglib2.0-dev libpulse-dev
  libpipewire-0.3-dev
  libfontconfig-dev libxcb1-dev libwayland-dev
  scdoc
  libgtest-dev libgmock-dev libbenchmark-dev
)
# What the end-to-end tests start and drive: a display, a Wayland compositor
# (weston, in a window of that display), the audio servers
# (PulseAudio, and PipeWire with its session manager and PulseAudio server on a
# private session bus), a JACK server with its MIDI tools, input events and
# sound analysis, a saved run read back (mido) and played (fluidsynth), a
# JACK client that plays the MIDI input, and the tools a distribution checks
# the package and the tree with (lintian, reuse, appstream,
# desktop-file-utils, man-db, python3-debian for the copyright file).
test_packages=(
  xvfb xauth x11-utils xdotool imagemagick weston
  pulseaudio pulseaudio-utils jackd2 jack-tools
  pipewire pipewire-bin pipewire-pulse wireplumber dbus-daemon
  python3 python3-numpy python3-jack-client sox
  python3-mido fluidsynth
  clang-format clang-tidy
  desktop-file-utils appstream dpkg-dev file
  lintian reuse man-db python3-debian
)

source "$PWD/tools/install_missing.sh"

build() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja "$@" > /dev/null
  cmake --build "$dir" --parallel
}

case "$command" in
run)
  install_missing "${build_packages[@]}"
  build build/release -DCMAKE_BUILD_TYPE=Release
  exec build/release/app/zandrel
  ;;
test)
  install_missing "${build_packages[@]}" "${test_packages[@]}"
  jobs=$(nproc)
  build build/release -DCMAKE_BUILD_TYPE=Release
  ctest --test-dir build/release --output-on-failure -j "$jobs"
  build build/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZANDREL_SANITIZE=ON -DZANDREL_BENCH=OFF
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build/sanitize --output-on-failure -j "$jobs" -LE e2e
  # Every test but the end-to-end ones (which run the release build's
  # program), the synth's on the real FluidSynth among them; a report fails
  # its test. tests/tsan.supp says which races are the libraries' own.
  build build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZANDREL_TSAN=ON -DZANDREL_BENCH=OFF
  TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp second_deadlock_stack=1" \
    ctest --test-dir build/tsan --output-on-failure -j "$jobs" -LE e2e
  ;;
*)
  echo "usage: $0 run|test" >&2
  exit 2
  ;;
esac
