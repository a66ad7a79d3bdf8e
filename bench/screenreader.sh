#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The Zandrel developers
# SPDX-License-Identifier: GPL-3.0-or-later
# A run's pacing with Orca running, beside the same run without a screen
# reader, alternated round by round on a private session bus with the
# accessibility bus (at-spi2-core). Prints the rows for bench/run.sh.
#
#   bench/screenreader.sh BIN [rounds]    (BIN: the bench build's bench/ folder)
#
# Uses the X server and audio server of its environment (bench/run.sh starts
# both); without DISPLAY it starts an Xvfb of its own. Without orca or
# at-spi2-core it says so and prints no row.
set -euo pipefail

bin="$1"
rounds="${2:-3}"
launcher=""
for path in /usr/libexec/at-spi-bus-launcher /usr/lib/at-spi2-core/at-spi-bus-launcher; do
  [ -x "$path" ] && launcher="$path" && break
done
if [ -z "$launcher" ] || ! command -v orca > /dev/null || ! command -v dbus-send > /dev/null; then
  echo "== (no orca, at-spi2-core or dbus-send here: the pacing with a screen reader is left out)" >&2
  exit 0
fi

work="$(mktemp -d /tmp/zandrel-screenreader.XXXXXX)"
pids=()
orca_pid=""
cleanup() {
  [ -n "$orca_pid" ] && kill "$orca_pid" 2> /dev/null || true
  for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2> /dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ]; then
  display=":$(( 170 + RANDOM % 100 ))"
  Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp > "$work/xvfb.out" 2>&1 &
  pids+=($!)
  export DISPLAY="$display"
  for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
fi
export QT_QPA_PLATFORM=xcb
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
unset QT_LINUX_ACCESSIBILITY_ALWAYS_ON QT_ACCESSIBILITY

dbus-daemon --session --nofork --nopidfile --address="unix:path=$work/bus" > "$work/dbus.out" 2>&1 &
pids+=($!)
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/bus"
for _ in $(seq 100); do [ -S "$work/bus" ] && break; sleep 0.1; done
"$launcher" --launch-immediately > "$work/launcher.out" 2>&1 &
pids+=($!)
status() {
  dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.freedesktop.DBus.Properties.Set \
    string:org.a11y.Status "string:$1" "variant:boolean:$2" > /dev/null
}
for _ in $(seq 100); do
  dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress > /dev/null 2>&1 && break
  sleep 0.1
done

results="$work/pacing"
: > "$results"
for round in $(seq "$rounds"); do
  # Nobody listening: Qt leaves its accessibility off.
  status IsEnabled false
  status ScreenReaderEnabled false
  echo "== screenreader_pacing without, round $round" >&2
  "$bin/screenreader_pacing" without 1 | tee -a "$results" | grep -v '^PACING' >&2
  # Orca on, without speech, as a blind player has it.
  orca -d speech > "$work/orca.out" 2>&1 &
  orca_pid=$!
  sleep 4
  echo "== screenreader_pacing with Orca, round $round" >&2
  "$bin/screenreader_pacing" orca 1 | tee -a "$results" | grep -v '^PACING' >&2
  kill "$orca_pid" 2> /dev/null || true
  wait "$orca_pid" 2> /dev/null || true
  orca_pid=""
done

field() { tr '\t' '\n' | sed -n "s/^$1=//p"; }
summary() {
  grep "label=$1" "$results" | awk -F'\t' '{
    for (i = 2; i <= NF; ++i) { split($i, kv, "="); v[kv[1]] = kv[2] }
    n += v["periods"]; within += v["within5"]; sum += v["mean"] * v["periods"]; active += v["active"]
    if (v["worst"] > worst) worst = v["worst"]
  } END { printf "%.3f %.3f %d %d %d\n", n ? sum / n : 0, worst, within, n, active }'
}
read -r wmean wworst wwithin wn wactive < <(summary orca)
read -r bmean bworst bwithin bn bactive < <(summary without)
printf "ROW\tPeriod between generations with Orca running (mean; worst off 200 ms)\tevery one within 5 ms of 200 ms\t%.2f ms\t%.2f ms off (%d of %d within 5 ms)\t%.2f ms, worst %.2f ms off (%d of %d within), no screen reader\t%.2f\t%d runs each, alternated; accessibility on in %d of them, off in %d of %d without\n" \
  "$wmean" "$wworst" "$wwithin" "$wn" "$bmean" "$bworst" "$bwithin" "$bn" \
  "$(awk -v a="$wworst" -v b="$bworst" 'BEGIN { print (b > 0 ? a / b : 0) }')" "$rounds" "$wactive" "$(( rounds - bactive ))" "$rounds"
