#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The Zandrel developers
# SPDX-License-Identifier: GPL-3.0-or-later
# Sets up, builds and then runs or tests the program.
#   ./build.sh run    install missing Debian packages, build, start the program
#   ./build.sh test   install missing Debian packages, build, run every test
#                     (a release build, then an AddressSanitizer and
#                     UndefinedBehaviorSanitizer build, then a
#                     ThreadSanitizer build; ctest fails where it finds no
#                     tests)
# With CI=true in the environment (.ci/run sets it), which CMake and every
# test read, a test that cannot run here fails instead of being skipped,
# unless for a reason that tests/CMakeLists.txt allows.
set -euo pipefail
cd "$(dirname "$0")"

command=${1:-run}

# fonts-wine holds Tahoma, the window font's stand-in (app/fontlist.h).
build_packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-wayland libfluidsynth-dev fluid-soundfont-gm fonts-wine
  librtmidi-dev libjack-jackd2-dev libasound2-dev libglib2.0-dev libpulse-dev
  libpipewire-0.3-dev
  libfontconfig-dev libxcb1-dev libwayland-dev
  scdoc
  libsndfile1-dev
  ableton-link-dev libasio-dev
  libgtest-dev libgmock-dev
)
# What the end-to-end tests start and drive: a display, a Wayland compositor
# (weston, in a window of that display), the audio servers
# (PulseAudio, and PipeWire with its session manager and PulseAudio server on a
# private session bus), a JACK server with its MIDI tools, input events and
# sound analysis, a saved run read back (mido) and played (fluidsynth), a
# JACK client that plays the MIDI input, a screen reader's desk (the
# accessibility bus, pyatspi to read the program from outside, and Orca), and
# the tools a distribution checks the package and the tree with (lintian,
# reuse, appstream, desktop-file-utils, man-db, python3-debian for the
# copyright file); a Link peer (LinkHut) with what puts it and the
# program on a network of their own.
test_packages=(
  xvfb xauth x11-utils xdotool imagemagick weston
  pulseaudio pulseaudio-utils jackd2 jack-tools
  pipewire pipewire-bin pipewire-pulse wireplumber dbus-daemon
  python3 python3-numpy python3-jack-client sox
  python3-mido fluidsynth
  clang-format clang-tidy
  desktop-file-utils appstream dpkg-dev file
  lintian reuse man-db python3-debian
  at-spi2-core python3-pyatspi orca dbus-bin
  ableton-link-utils iproute2
)

source "$PWD/tools/install_missing.sh"

build() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja "$@"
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
  ctest --test-dir build/release --output-on-failure --no-tests=error -j "$jobs"
  # The sanitizer builds run every test but the end-to-end ones, and of those
  # the servers' (label keepers) on their own build of the program: they are
  # what drives the stream keeper, the audio streams and the system ports'
  # keeper against real servers. A report fails its test (tests/e2e/desk.py
  # reads the program's for them); tests/tsan.supp says which races are the
  # libraries' own.
  sanitizer_tests() {
    ctest --test-dir "$1" --output-on-failure --no-tests=error -j "$jobs" -LE e2e
    ctest --test-dir "$1" --output-on-failure --no-tests=error -L keepers
  }
  build build/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZANDREL_SANITIZE=ON -DZANDREL_BENCH=OFF
  (
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
    export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    sanitizer_tests build/sanitize
  )
  build build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZANDREL_TSAN=ON -DZANDREL_BENCH=OFF
  (
    export TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp second_deadlock_stack=1"
    sanitizer_tests build/tsan
  )
  ;;
*)
  echo "usage: $0 run|test" >&2
  exit 2
  ;;
esac
