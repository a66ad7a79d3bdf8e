# SPDX-FileCopyrightText: 2026 The Zandrel developers
# SPDX-License-Identifier: GPL-3.0-or-later

"""The MIDI clock's figures, on a desk of the end-to-end tests' own (JACK on
its dummy backend at 256 frames):
  - the clock port's jitter at the own pace (75 BPM), each tick against the
    least-squares line through all of them, as jack_midi_dump sees it,
    beside a JACK client of the bench's own that writes a tick every 1600
    frames at its frame, seen by another jack_midi_dump, in the same run;
  - each generation against the input clock's tick it falls on, the clock
    written frame-accurately at 100 BPM by the bench's client: p95 and worst.

    python3 bench/clock.py PROGRAM [SECONDS]

Prints the figures, and ROW lines for bench/run.sh's table."""

import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

import desk  # noqa: E402
from clockpeer import START, STOP, TICK, ClockPeer, tick_frames  # noqa: E402
from run_test import choose_rule  # noqa: E402


def jitter_ms(frames, spacing):
    """Each frame against the least-squares line through them, in ms; a tick
    is numbered by its place at the due spacing, so that one lost in a
    missed cycle moves none after it."""
    n = len(frames)
    xs = [round((f - frames[0]) / spacing) for f in frames]
    mx, my = sum(xs) / n, sum(frames) / n
    slope = sum((x - mx) * (y - my) for x, y in zip(xs, frames)) / sum((x - mx) ** 2 for x in xs)
    return sorted(abs(y - (my + slope * (x - mx))) * 1000 / desk.JACK_RATE for x, y in zip(xs, frames)), slope


def percentile(values, p):
    return values[min(len(values) - 1, int(p / 100 * len(values)))]


class Reference:
    """A JACK client that writes a tick every `spacing` frames, each at its
    frame, into a jack_midi_dump of its own."""

    def __init__(self, d, spacing):
        import jack
        self.spacing = spacing
        self.client = jack.Client("bench-reference", servername=d.env["JACK_DEFAULT_SERVER"], no_start_server=True)
        self.out = self.client.midi_outports.register("out")
        self.next = None
        self.client.set_process_callback(self._cycle)
        self.client.activate()

    def _cycle(self, frames):
        self.out.clear_buffer()
        start = self.client.last_frame_time
        if self.next is None:
            self.next = float(start + frames)
        while self.next < start + frames:
            self.out.write_midi_event(max(0, round(self.next) - start), bytes([TICK]))
            self.next += self.spacing

    def close(self):
        self.client.deactivate()
        self.client.close()


def dump(d, name, port):
    path = os.path.join(d.tmp, f"{name}.txt")
    d._start(name, ["jack_midi_dump", "-a", name], stdout=open(path, "wb"))
    desk.wait_until(lambda: f"{name}:input" in d.jack_ports(), timeout=10, what=name)
    subprocess.run(["jack_connect", port, f"{name}:input"], env=d.env, check=True, timeout=10)
    return path


def ticks_in(path):
    with open(path, "rb") as f:
        return [e.frame for e in desk.parse_dump(f.read().decode(errors="replace")) if e.data == (TICK,)]


def body(d, seconds):
    d.start_all(jack_period=256)
    d.start_program()
    desk.wait_until(lambda: desk.CLOCK_PORT in d.jack_ports(), timeout=20, what="the clock port")
    reference = Reference(d, tick_frames(75))
    clock_dump = dump(d, "bench-clock-dump", desk.CLOCK_PORT)
    reference_dump = dump(d, "bench-reference-dump", "bench-reference:out")
    time.sleep(seconds)
    reference.close()
    own, own_slope = jitter_ms(ticks_in(clock_dump)[2:], tick_frames(75))
    ref, ref_slope = jitter_ms(ticks_in(reference_dump)[2:], tick_frames(75))
    print(f"clock port: {len(own)} ticks, every {own_slope:.3f} frames; jitter p99 {percentile(own, 99):.3f} ms, "
          f"worst {own[-1]:.3f} ms")
    print(f"reference client: {len(ref)} ticks; jitter p99 {percentile(ref, 99):.3f} ms, worst {ref[-1]:.3f} ms")
    tempo_error = abs(own_slope / tick_frames(75) - 1) * 100
    print(f"ROW\tClock port's jitter, own pace (75 BPM), p99; worst\t<= 1 ms p99, tempo within 0.2 %\t"
          f"{percentile(own, 99):.3f} ms; {own[-1]:.3f} ms\t{percentile(ref, 99):.3f} ms; {ref[-1]:.3f} ms "
          f"(a client writing at the frame)\t{'yes' if percentile(own, 99) <= 1 and tempo_error <= 0.2 else 'no'}\t"
          f"{len(own)} ticks over {seconds} s via jack_midi_dump, JACK 256 frames; tempo off by {tempo_error:.4f} %")

    # The input clock leads: Start, then 40 generations' worth of ticks.
    peer = ClockPeer(d.env["JACK_DEFAULT_SERVER"], player=True)
    try:
        choose_rule(d, "any neighbors")
        time.sleep(1.0)
        spacing = tick_frames(100)
        origin = peer.now() + desk.JACK_RATE // 2
        frames = [round(origin + i * spacing) for i in range(40 + 240 + 12)]
        events = []
        for i, at in enumerate(frames):
            if i == 40:
                events.append((at, bytes([START])))
            if i == 40 + 240:
                events.append((at, bytes([STOP])))
            events.append((at, bytes([TICK])))
        peer.play(events)
        desk.wait_until(lambda: peer.now() > frames[-1] + desk.JACK_RATE, timeout=30, what="the input's clock")
        chords = desk.chords(peer.events("notes"))
    finally:
        peer.close(d.artifacts)
    offsets = sorted((c[0].frame - frames[40 + 6 * i]) * 1000 / desk.JACK_RATE for i, c in enumerate(chords))
    late = sorted(abs(o) for o in offsets)
    print(f"input clock: {len(chords)} generations; each against its tick: from {offsets[0]:.2f} to "
          f"{offsets[-1]:.2f} ms, p95 {percentile(late, 95):.2f} ms, worst {late[-1]:.2f} ms")
    print(f"ROW\tGeneration against the input clock's tick (100 BPM), p95; worst\t-\t"
          f"{percentile(late, 95):.2f} ms; {late[-1]:.2f} ms\t-\t-\t{len(chords)} generations of one run, "
          f"first note-on on the note port (RtMidi writes at the cycle's start: up to 5.3 ms of it)")


def main():
    program = os.path.abspath(sys.argv[1])
    seconds = int(sys.argv[2]) if len(sys.argv) > 2 else 60
    artifacts = tempfile.mkdtemp(prefix="zandrel-bench-clock-")
    with desk.Desk(program, artifacts, "bench-clock") as d:
        body(d, seconds)


if __name__ == "__main__":
    main()
