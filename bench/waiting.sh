#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The Zandrel developers
# SPDX-License-Identifier: GPL-3.0-or-later
# What waiting for a server costs: the program's CPU while it has no audio
# server and no JACK server to play on, beside the same program with the
# audio server up and idle, in the same run; and a click's way to the
# outputs with no sound beside the same with sound. run.sh calls it with its
# PulseAudio server and X display in the environment; it prints ROW lines.
#
#   bench/waiting.sh BUILD-BENCH-DIR PROGRAM SECONDS CLICKS
set -euo pipefail
bin=$1
program=$2
seconds=$3
clicks=$4

# The CPU time (user and system) of a process and all its threads, those
# that ended among them, in nanoseconds (the kernel counts it exactly and
# shows it in clock ticks).
ticks=$(getconf CLK_TCK)
cpu() { awk -v t="$ticks" '{ printf "%d", ($14 + $15) * 1e9 / t }' "/proc/$1/stat"; }

# Starts the program with the environment given, lets it settle (its synth
# rests after 3 s of silence, its start-up threads end), and prints its CPU
# over the seconds asked, in per cent of one core.
share() {
  env "$@" "$program" > /dev/null 2>&1 &
  local pid=$!
  sleep 10
  local before after
  if ! kill -0 "$pid" 2> /dev/null; then
    echo "bench/waiting.sh: the program ended at start" >&2
    exit 1
  fi
  before=$(cpu "$pid")
  sleep "$seconds"
  after=$(cpu "$pid")
  echo "   $(ls /proc/"$pid"/task | wc -l) threads, $(( (after - before) / 1000 )) us of CPU in $seconds s: $*" >&2
  kill "$pid" 2> /dev/null || true
  wait "$pid" 2> /dev/null || true
  awk -v b="$before" -v a="$after" -v s="$seconds" 'BEGIN { printf "%.4f", 100 * (a - b) / 1e9 / s }'
}

nowhere="$(mktemp -d /tmp/zandrel-waiting.XXXXXX)"
trap 'rm -rf "$nowhere"' EXIT
# No server at all: the sockets where the program looks are missing, and no
# JACK server of that name runs.
alone=(PULSE_SERVER="unix:$nowhere/pulse/native" PIPEWIRE_REMOTE="$nowhere/pipewire-0"
       JACK_DEFAULT_SERVER="zandrel-waiting-$$" ALSA_CONFIG_PATH=/dev/null)
idle=$(share JACK_DEFAULT_SERVER="zandrel-waiting-$$")
waiting=$(share "${alone[@]}")
idle2=$(share JACK_DEFAULT_SERVER="zandrel-waiting-$$")
waiting2=$(share "${alone[@]}")
awk -v i="$idle" -v w="$waiting" -v i2="$idle2" -v w2="$waiting2" -v s="$seconds" 'BEGIN {
  printf "ROW\tCPU while waiting for a server (no audio server, no JACK)\t<= 0.1 %% of a core\t%.4f %%\t%.4f %%\t%.4f %%, %.4f %% (the audio server up and idle)\t-\ttwo rounds of %d s each, /proc/PID/stat\n", (w + w2) / 2, (w > w2 ? w : w2), i, i2, s
}'

# A click with no sound against one with sound.
figure() { awk -v key="$2" '/^program outputs/ { for (i = 1; i <= NF; ++i) if ($i == key) print $(i+1) }' "$1"; }
out="$nowhere/with" && QT_QPA_PLATFORM=offscreen JACK_DEFAULT_SERVER="zandrel-waiting-$$" \
  "$bin/keyboard_latency" "$clicks" > "$out" 2>&1 || true
out2="$nowhere/without" && env QT_QPA_PLATFORM=offscreen "${alone[@]}" \
  "$bin/keyboard_latency" "$clicks" > "$out2" 2>&1 || true
grep '^program outputs' "$out" "$out2" >&2 || true
awk -v m="$(figure "$out2" median)" -v w="$(figure "$out2" worst)" -v bm="$(figure "$out" median)" \
    -v bw="$(figure "$out" worst)" -v n="$clicks" 'BEGIN {
  printf "ROW\tMouse press -> note-on at the outputs, no sound\t<= the same with sound\t%.3f ms\t%.3f ms\t%.3f ms, worst %.3f ms (with sound)\t%.2f\t%d clicks, real synth behind the port\n", m / 1000, w / 1000, bm / 1000, bw / 1000, (bm > 0 ? m / bm : 0), n
}'
