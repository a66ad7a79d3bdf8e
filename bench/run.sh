#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The Zandrel developers
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the benchmarks and measures every figure of bench/README.md, each
# beside its baseline, on a private PulseAudio server with a null sink and a
# private X server. Prints one table at the end.
#
#   bench/run.sh [build-dir]          (default: build-bench beside this folder)
#
# Environment: BENCH_QUICK=1 takes fewer samples; BENCH_LOAD=N sets how many
# busy processes load the machine during the run under load (default: half
# the cores); BENCH_ONLY="run startup" measures only the groups named
# (keyboard, keylight, buffer, onset, hold, engine, save, run, pipewire, startup,
# gain, programs, soak, input, screenreader, waiting, pulsecalls, link, clock; onset, hold and engine are measured on
# PipeWire too when pipewire is named); BENCH_BASELINE=COMMIT names the
# engine as it was, which the engine and save groups (and the soak, when it
# is set) measure beside it (default
# 69c9d1f, the last commit before the engine was reworked for a backlog);
# BENCH_ENGINE_SECONDS=N and BENCH_ENGINE_ROUNDS=N set how long each render
# run of the engine group lasts and how many there are of each (60 s, 2);
# BENCH_SOAK_MINUTES=N sets how long the soak lasts (default 60; 5 with
# BENCH_QUICK=1). The soak's plot is drawn into the build folder, and into
# bench/soak.png when the soak lasts the full hour.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
build="${1:-$root/build-bench}"
quick="${BENCH_QUICK:-0}"
load="${BENCH_LOAD:-$(( $(nproc) / 2 ))}"
only="${BENCH_ONLY:-keyboard keylight buffer onset hold engine save run pipewire startup gain programs soak input screenreader waiting pulsecalls link clock}"
wanted() { [[ " $only " == *" $1 "* ]]; }

# What the figures need besides the build's own packages, installed the way
# build.sh installs them (with sudo when not root).
bench_packages=(
  cmake ninja-build g++ pkg-config
  pulseaudio pulseaudio-utils xvfb fluidsynth jackd2
  pipewire pipewire-bin pipewire-pulse wireplumber dbus-daemon
  python3 python3-matplotlib python3-numpy python3-jack-client ableton-link-utils iproute2
  orca at-spi2-core dbus-bin
)
source "$root/tools/install_missing.sh"
mapfile -t build_packages < <(sed -n '/^build_packages=(/,/^)/p' "$root/build.sh" | sed '1d;$d' | tr ' ' '\n' | sed '/^$/d')
install_missing "${build_packages[@]}" "${bench_packages[@]}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
ninja -C "$build" zandrel_bench bare_window keyboard_latency midi_input_latency screenreader_pacing engine_bench \
  pulse_calls_bench audio_save_bench > /dev/null
bin="$build/bench"

# The engine as it was, for the engine group: the commit's tree with this
# bench folder in place of its own (the engine's figures use only the synth's
# public face, which it already had), built beside the build.
# The soak too, beside the same commit, when BENCH_BASELINE names one.
if wanted engine || wanted save || { wanted soak && [ -n "${BENCH_BASELINE:-}" ]; }; then
  baseline_commit="${BENCH_BASELINE:-69c9d1f}"
  baseline_source="$build-baseline-source"
  rm -rf "$baseline_source"
  mkdir -p "$baseline_source"
  git -C "$root" archive "$baseline_commit" | tar -x -C "$baseline_source"
  rm -rf "$baseline_source/bench"
  cp -r "$here" "$baseline_source/bench"
  cmake -S "$baseline_source" -B "$build-baseline" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZANDREL_TESTS=OFF > /dev/null
  ninja -C "$build-baseline" zandrel_bench engine_bench audio_save_bench > /dev/null
  old="$build-baseline/bench"
fi

work="$(mktemp -d /tmp/zandrel-bench.XXXXXX)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2> /dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# The audio server: one null sink, its own socket, every underrun in its log.
export PULSE_SERVER="unix:$work/native"
export ZANDREL_BENCH_PULSE_LOG="$work/pulse.log"
export ZANDREL_BENCH_MONITOR="bench.monitor"
export XDG_RUNTIME_DIR="$work/runtime"
# No PipeWire server here, not even a machine-wide one: a socket named by its
# full path is the only one PipeWire tries.
export PIPEWIRE_REMOTE="$XDG_RUNTIME_DIR/pipewire-0"
unset PIPEWIRE_RUNTIME_DIR
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --disallow-exit \
  --log-level=debug --log-target="file:$ZANDREL_BENCH_PULSE_LOG" \
  -L "module-null-sink sink_name=bench" \
  -L "module-native-protocol-unix socket=$work/native" > "$work/pulse.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do pactl info > /dev/null 2>&1 && break; sleep 0.1; done
pactl info > /dev/null || { echo "bench/run.sh: the PulseAudio server did not start" >&2; cat "$work/pulse.out" >&2; exit 1; }

# The X server for the window figures. -noreset, as a desktop's server never
# resets: without it, Xvfb resets each time its last client has gone, and
# every start here waits for that before it can connect.
display=":$(( 70 + RANDOM % 100 ))"
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp -noreset > "$work/xvfb.out" 2>&1 &
pids+=($!)
export DISPLAY="$display"
export QT_QPA_PLATFORM=xcb
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done

rows="$work/rows"
: > "$rows"
step() {
  echo "== $*" >&2
  # A step whose every line is a row leaves grep nothing to pass on, which
  # is no failure; the step's own status says whether it failed.
  local status=0
  "$@" | tee -a "$rows" | { grep -v '^ROW' >&2 || true; } || status=$?
  [ "$status" -eq 0 ] || echo "   (failed: $*)" >&2
}

if [ "$quick" = 1 ]; then clicks=20; runs=1; rounds=5; repeats=1; presses=200
else clicks=60; runs=3; rounds=15; repeats=3; presses=500; fi

# Mouse press -> note-on inside the synth, in the program's process.
if wanted keyboard; then
echo "== keyboard_latency $presses" >&2
"$bin/keyboard_latency" "$presses" | tee "$work/keyboard" >&2
awk -v n="$presses" '/^program outputs/ {
    for (i = 1; i <= NF; ++i) { if ($i == "median") m = $(i+1); if ($i == "worst") w = $(i+1) }
    printf "ROW\tMouse press -> note-on inside the synth\t<= 0.2 ms median, <= 1 ms worst of %d\t%.3f ms\t%.3f ms\t-\t-\treal synth and system port behind the port\n", n, m / 1000, w / 1000
  }' "$work/keyboard" >> "$rows"
fi

if wanted keylight; then step "$bin/zandrel_bench" keylight "$presses"; fi
if wanted buffer; then step "$bin/zandrel_bench" buffer "$repeats"; fi
if [ "$quick" = 1 ]; then held=15; else held=60; fi
if wanted onset; then step "$bin/zandrel_bench" onset "$clicks"; fi
if wanted hold; then step "$bin/zandrel_bench" hold "$held"; fi
# The libpulse calls left on the PulseAudio stream's real-time thread,
# beside the render between them.
if wanted pulsecalls; then step "$bin/pulse_calls_bench" "$( [ "$quick" = 1 ] && echo 10 || echo 20 )"; fi
if [ "$quick" = 1 ]; then engine_seconds=15; engine_rounds=1; else engine_seconds=60; engine_rounds=2; fi
engine_seconds="${BENCH_ENGINE_SECONDS:-$engine_seconds}"
engine_rounds="${BENCH_ENGINE_ROUNDS:-$engine_rounds}"
# Backlogs of 3,000 messages worked off, each run (a second apart).
if [ "$quick" = 1 ]; then backlog_rounds=5; else backlog_rounds=20; fi

# The engine beside itself as it was, alternately, idle and with busy loops
# on half the cores: the render callback, the click, and a held 47-note chord
# while the instrument changes every second. $1 names the server.
engine_figures() {
  local server=$1 out="$work/engine-$1"
  : > "$out"
  local order
  for busy in 0 "$load"; do
    for round in $(seq "$engine_rounds"); do
      # Each side goes first in every other round.
      if [ $((round % 2)) = 1 ]; then order="now before"; else order="before now"; fi
      if [ "$server" = PulseAudio ]; then
        for side in $order; do
          local b="$bin"; [ "$side" = before ] && b="$old"
          echo "== $b/engine_bench render $engine_seconds --load $busy" >&2
          "$b/engine_bench" render "$engine_seconds" --load "$busy" | sed "s/^ENGINE/ENGINE\tside=$side/" | tee -a "$out" >&2
          echo "== $b/engine_bench backlog $backlog_rounds --load $busy" >&2
          "$b/engine_bench" backlog "$backlog_rounds" --load "$busy" | sed "s/^BACKLOG/BACKLOG\tside=$side/" | tee -a "$out" >&2
        done
      fi
      for side in $order; do
        local b="$bin"; [ "$side" = before ] && b="$old"
        echo "== $b/engine_bench hold $held --load $busy ($server)" >&2
        "$b/engine_bench" hold "$held" --load "$busy" | sed "s/^HOLD/HOLD\tside=$side/" | tee -a "$out" >&2
      done
    done
  done
  for side in now before; do
    local b="$bin"; [ "$side" = before ] && b="$old"
    echo "== $b/zandrel_bench onset $clicks ($server, $side)" >&2
    "$b/zandrel_bench" onset "$clicks" | grep '^ROW' | sed "s/^ROW\t/ONSET\tside=$side\t/" | tee -a "$out" >&2 || true
  done
  /usr/bin/python3 "$here/engine_rows.py" "$server" "$load" < "$out" >> "$rows"
}
if wanted engine; then engine_figures PulseAudio; fi

# A run saved as sound beside the engine as it was, alternately, idle and
# with busy loops on half the cores: the 47-note run's render alone and its
# save as FLAC on the worker (audio_save_bench starts its own servers).
if wanted save; then
  if [ "$quick" = 1 ]; then save_rounds=3; save_runs=1; else save_rounds=5; save_runs=3; fi
  out="$work/save"
  : > "$out"
  for busy in 0 "$load"; do
    for round in $(seq "$save_runs"); do
      if [ $((round % 2)) = 1 ]; then order="now before"; else order="before now"; fi
      for side in $order; do
        b="$bin"; [ "$side" = before ] && b="$old"
        echo "== $b/audio_save_bench render $save_rounds --load $busy" >&2
        "$b/audio_save_bench" render "$save_rounds" --load "$busy" | grep '^SAVE' | sed "s/^SAVE/SAVE\tside=$side/" | tee -a "$out" >&2 || true
      done
    done
  done
  /usr/bin/python3 "$here/save_rows.py" < "$out" >> "$rows"
fi

# The run: the pacing and the chord spread without load, then underruns and
# memory with program changes under load, then the soundfont loaded whole.
if wanted run; then
step "$bin/zandrel_bench" run --runs "$runs"
plain="$(grep '^RUN' "$rows" | tail -1)"
step "$bin/zandrel_bench" run --runs 1 --load "$load" --program-changes
loaded="$(grep '^RUN' "$rows" | tail -1)"
change_loaded="$(grep '^CHANGE' "$rows" | tail -1)"
step "$bin/zandrel_bench" run --runs 1 --program-changes --whole
whole="$(grep '^RUN' "$rows" | tail -1)"
change_whole="$(grep '^CHANGE' "$rows" | tail -1)"
step "$bin/zandrel_bench" run --runs 1 --program-changes
change_idle="$(grep '^CHANGE' "$rows" | tail -1)"
field() { echo "$1" | tr '\t' '\n' | sed -n "s/^$2=//p"; }
awk -v mean="$(field "$plain" mean)" -v worst="$(field "$plain" worst)" -v drift="$(field "$plain" drift)" \
    -v driftw="$(field "$plain" driftworst)" -v spread="$(field "$plain" spread)" \
    -v spreadw="$(field "$plain" spreadworst)" -v under="$(field "$plain" underruns)" \
    -v underl="$(field "$loaded" underruns)" -v load="$load" -v runs="$runs" \
    -v peak="$(field "$loaded" peakkb)" -v peakw="$(field "$whole" peakkb)" 'BEGIN {
  printf "ROW\tPeriod between generations (mean; drift of the period over the run)\t200 ms + <= 2 ms mean, <= 5 ms worst, no drift\t%.2f ms (drift %+.2f ms)\t%.2f ms\t200 ms\t%.3f\t%d runs of 40 generations, 47 notes each\n", mean, drift, worst, mean / 200, runs
  printf "ROW\tSpread of one generation'"'"'s note-ons (47-note chord)\t<= 1 ms\t%.3f ms\t%.3f ms\t-\t-\tfirst to last note-on through the synth\n", spread, spreadw
  printf "ROW\tUnderruns during a 40-generation run\t0\t%d (idle)\t%d (load %d, program changes)\t-\t-\tfrom the server log\n", under, underl, load
  printf "ROW\tPeak resident memory during a run with program changes\t<= 80 MB\t%.1f MB\t%.1f MB\t%.1f MB (soundfont loaded whole)\t%.2f\tVmHWM of the process\n", peak / 1024, peak / 1024, peakw / 1024, peak / peakw
}' >> "$rows"
awk -v lm="$(field "$change_loaded" median)" -v lw="$(field "$change_loaded" worst)" \
    -v lp="$(field "$change_loaded" p95)" -v ln="$(field "$change_loaded" count)" \
    -v im="$(field "$change_idle" median)" -v iw="$(field "$change_idle" worst)" \
    -v ip="$(field "$change_idle" p95)" -v in_="$(field "$change_idle" count)" \
    -v wm="$(field "$change_whole" median)" -v ww="$(field "$change_whole" worst)" -v load="$load" 'BEGIN {
  printf "ROW\tProgram change on the window'"'"'s thread (pick and handler), load %d\t<= 1 ms worst\t%.3f ms (p95 %.3f ms)\t%.3f ms\t%.3f ms, worst %.3f ms (soundfont loaded whole, idle)\t%.2f\t%d changes, one every 200 ms during a run\n", load, lm, lp, lw, wm, ww, lw / ww, ln
  printf "ROW\tProgram change on the window'"'"'s thread (pick and handler), idle\t<= 1 ms worst\t%.3f ms (p95 %.3f ms)\t%.3f ms\t%.3f ms, worst %.3f ms (soundfont loaded whole, idle)\t%.2f\t%d changes, one every 200 ms during a run\n", im, ip, iw, wm, ww, iw / ww, in_
}' >> "$rows"
fi

# The same click on PipeWire's PulseAudio server, where PipeWire, its session
# manager and a private D-Bus are there to run it (Debian packages pipewire,
# pipewire-pulse, wireplumber, dbus).
if ! wanted pipewire; then
  :
elif command -v pipewire > /dev/null && command -v pipewire-pulse > /dev/null \
   && command -v wireplumber > /dev/null && command -v dbus-daemon > /dev/null; then
  (
    pw="$work/pipewire"
    mkdir -m 700 -p "$pw"
    export XDG_RUNTIME_DIR="$pw" PULSE_SERVER="unix:$pw/pulse/native" ZANDREL_BENCH_SERVER="PipeWire"
    export PIPEWIRE_REMOTE="$pw/pipewire-0"
    unset ZANDREL_BENCH_PULSE_LOG
    bus="$(dbus-daemon --session --fork --print-address=1 --print-pid=3 3> "$pw/dbus.pid" | head -1)"
    export DBUS_SESSION_BUS_ADDRESS="$bus"
    pipewire > "$pw/pipewire.log" 2>&1 & pwpids=($!)
    sleep 0.5
    wireplumber > "$pw/wireplumber.log" 2>&1 & pwpids+=($!)
    pipewire-pulse > "$pw/pipewire-pulse.log" 2>&1 & pwpids+=($!)
    for _ in $(seq 50); do pactl info > /dev/null 2>&1 && break; sleep 0.1; done
    pactl load-module module-null-sink sink_name=bench > /dev/null
    pactl set-default-sink bench
    sleep 1
    if wanted onset; then step "$bin/zandrel_bench" onset "$clicks"; fi
    if wanted hold; then step "$bin/zandrel_bench" hold "$held"; fi
    if wanted engine; then engine_figures PipeWire; fi
    for pid in "${pwpids[@]}" "$(cat "$pw/dbus.pid")"; do kill "$pid" 2> /dev/null || true; done
    wait 2> /dev/null || true
  )
else
  echo "== (no PipeWire here: the onset on PipeWire's PulseAudio server is left out)" >&2
fi

if wanted startup; then step "$bin/zandrel_bench" startup "$rounds"; fi

# A note from the MIDI input through a private JACK server (dummy backend,
# Debian package jackd2) to note-on at the outputs, beside the click path
# measured in the same minutes.
if ! wanted input; then
  :
elif command -v jackd > /dev/null; then
  (
    export JACK_DEFAULT_SERVER="zandrel-bench-$$"
    jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 > "$work/jackd.out" 2>&1 &
    jackpid=$!
    for _ in $(seq 100); do jack_wait -c 2> /dev/null | grep -qv not && break; sleep 0.1; done
    echo "== keyboard_latency $presses, midi_input_latency $presses (JACK)" >&2
    "$bin/keyboard_latency" "$presses" | tee "$work/click" >&2
    "$bin/midi_input_latency" "$presses" | tee "$work/input" >&2
    kill "$jackpid" 2> /dev/null; wait "$jackpid" 2> /dev/null || true
    figure() { awk -v key="$2" '/^(program outputs|input to program outputs)/ {
        for (i = 1; i <= NF; ++i) if ($i == key) print $(i+1) }' "$1"; }
    flood() { awk -v key="$1" '/^input during a flood/ {
        for (i = 1; i <= NF; ++i) if ($i == key) print $(i+1) }' "$work/input"; }
    awk -v n="$presses" -v m="$(figure "$work/input" median)" -v p="$(figure "$work/input" 95th)" \
        -v w="$(figure "$work/input" worst)" -v cm="$(figure "$work/click" median)" \
        -v cw="$(figure "$work/click" worst)" 'BEGIN {
      printf "ROW\tMIDI input note-on -> note-on at the last output\t<= click + 1 ms\t%.3f ms (p95 %.3f ms)\t%.3f ms\t%.3f ms (click; worst %.3f ms)\t+%.3f ms\t%d notes through JACK (period 256), real synth and system port\n", m / 1000, p / 1000, w / 1000, cm / 1000, cw / 1000, (m - cm) / 1000, n
    }' >> "$rows"
    awk -v n="$presses" -v m="$(flood median)" -v p="$(flood 95th)" -v w="$(flood worst)" \
        -v bm="$(figure "$work/input" median)" -v bp="$(figure "$work/input" 95th)" 'BEGIN {
      printf "ROW\tMIDI input note-on during 10,000 controllers/s -> note-on at the last output\t<= 1 ms p95\t%.3f ms (p95 %.3f ms)\t%.3f ms\t%.3f ms (p95 %.3f ms): the same notes without the flood\t%.2f (p95)\t%d notes, in rounds taking turns with those without\n", m / 1000, p / 1000, w / 1000, bm / 1000, bp / 1000, p / bp, n
    }' >> "$rows"
  )
else
  echo "== (no jackd here: the MIDI input figure is left out)" >&2
fi
# The MIDI clock port's jitter and a generation against the input clock's
# tick, on a desk of the end-to-end tests' own (JACK at 256 frames).
if wanted clock; then
  ninja -C "$build" zandrel > /dev/null
  step /usr/bin/python3 "$here/clock.py" "$build/app/zandrel" "$( [ "$quick" = 1 ] && echo 20 || echo 60 )"
fi
# A run's pacing with Orca running, beside the same run without a screen
# reader (bench/screenreader.sh; Debian packages orca, at-spi2-core).
if wanted screenreader; then
  "$here/screenreader.sh" "$bin" "$( [ "$quick" = 1 ] && echo 1 || echo 3 )" | tee -a "$rows" | grep -v '^ROW' >&2 \
    || echo "   (failed: screenreader.sh)" >&2
fi
if wanted gain; then step "$bin/zandrel_bench" gain; fi
# The program while no server is there to play on, beside the same with the
# audio server up and idle (bench/waiting.sh).
if wanted waiting; then
  ninja -C "$build" zandrel > /dev/null
  if [ "$quick" = 1 ]; then waited=20; else waited=60; fi
  step "$here/waiting.sh" "$bin" "$build/app/zandrel" "$waited" "$presses"
fi
# Ableton Link beside LinkHut, in a network namespace of its own
# (bench/link.py; Debian packages ableton-link-utils, iproute2).
if wanted link; then
  ninja -C "$build" zandrel > /dev/null
  if [ "$quick" = 1 ]; then step /usr/bin/python3 "$here/link.py" "$build/app/zandrel" 3 20
  else step /usr/bin/python3 "$here/link.py" "$build/app/zandrel" 10 60; fi
fi
# The soak's instruments over and over on the synth alone: what the program
# changes leave behind, in seconds.
if wanted programs; then step "$bin/zandrel_bench" programs "$( [ "$quick" = 1 ] && echo 20 || echo 60 )"; fi

# An hour at the instrument, then its plot.
if wanted soak; then
  if [ "$quick" = 1 ]; then minutes="${BENCH_SOAK_MINUTES:-5}"; else minutes="${BENCH_SOAK_MINUTES:-60}"; fi
  step "$bin/zandrel_bench" soak "$minutes" "$build/soak"
  if [ -n "${BENCH_BASELINE:-}" ]; then
    echo "== $old/zandrel_bench soak $minutes (the engine as it was)" >&2
    "$old/zandrel_bench" soak "$minutes" "$build/soak-baseline" | sed 's/^ROW\t/ROW\t(as it was) /' | tee -a "$rows" | { grep -v '^ROW' >&2 || true; }
  fi
  /usr/bin/python3 "$here/soak_plot.py" "$build/soak" "$build/soak/soak.png"
  echo "   plot: $build/soak/soak.png" >&2
  if [ "$minutes" -ge 60 ] 2> /dev/null; then cp "$build/soak/soak.png" "$here/soak.png"; fi
fi

echo
{
  printf 'Figure\tTarget\tMedian\tWorst\tBaseline\tRatio\tNote\n'
  grep '^ROW' "$rows" | cut -f2-
} | column -t -s $'\t'
