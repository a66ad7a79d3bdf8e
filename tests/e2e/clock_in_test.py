# SPDX-FileCopyrightText: 2026 The Zandrel developers
# SPDX-License-Identifier: GPL-3.0-or-later

"""A MIDI clock on the input leads a run, on JACK at 256 frames: a JACK
client of the test's own sends ticks at 100 BPM, frame-accurately; no run
starts on ticks alone; Start starts one, with a generation on its first
tick and on every sixth after, fifteen of them until a Stop 90 ticks later,
and none after it. The clock port passes the input's clock on meanwhile.
When the ticks stop, the own pace is back: the clock port ticks at 75 BPM
again and a Run press runs as it does without a clock."""

import time

import desk
from clockpeer import (OWN_BPM, START, STOP, TICK, ClockPeer, check_own_run, check_tempo, generations_on_ticks,
                       tick_frames, ticks_of)
from desk import check, log, wait_until
from run_test import choose_rule

BPM = 100


def body(d):
    d.start_all(jack_period=256)
    d.start_program()
    wait_until(lambda: desk.CLOCK_PORT in d.jack_ports() and ClockPeer.INPUT in d.jack_ports(), timeout=20,
               what="the program's clock and input ports")
    peer = ClockPeer(d.env["JACK_DEFAULT_SERVER"], player=True)
    try:
        choose_rule(d, "any neighbors")
        time.sleep(0.5)
        # 40 ticks alone, then Start with tick 40, Stop before tick 130,
        # and 40 ticks more.
        spacing = tick_frames(BPM)
        origin = peer.now() + desk.JACK_RATE // 2
        frame = [round(origin + i * spacing) for i in range(170)]
        events = []
        for i, at in enumerate(frame):
            if i == 40:
                events.append((at, bytes([START])))
            if i == 130:
                events.append((at, bytes([STOP])))
            events.append((at, bytes([TICK])))
        peer.play(events)
        # The last tick, then more than the lead's half second.
        wait_until(lambda: peer.now() > frame[-1] + desk.JACK_RATE * 1.5, timeout=20, what="the input's clock")

        chords = desk.chords(peer.events("notes"))
        before = [c for c in chords if c[0].frame < frame[40]]
        check(before == [], f"{len(before)} generations on ticks alone, before Start")
        after = [c for c in chords if c[0].frame > frame[130]]
        check(after == [], f"{len(after)} generations after Stop")
        generations_on_ticks(d, chords, frame, 40, 15, BPM, "the input's clock")

        # The clock port passed the input's clock on: its Start, its ticks
        # at 100 BPM and its Stop, one cycle later.
        clock = [e for e in peer.events("clock") if frame[0] <= e.frame <= frame[-1] + 2 * desk.JACK_RATE // 10]
        starts = [e for e in clock if e.data == (START,)]
        stops = [e for e in clock if e.data == (STOP,)]
        check(len(starts) == 1 and len(stops) == 1, f"the clock port sent {len(starts)} Start, {len(stops)} Stop")
        passed = [f for f in ticks_of(clock) if frame[2] <= f <= frame[-1]]
        check_tempo(d, passed, BPM, "the clock port following the input")
        log(f"Start passed on {1000 * (starts[0].frame - frame[40]) / desk.JACK_RATE:.1f} ms after it came")

        # The own pace again.
        since = len(peer.events("clock"))
        time.sleep(1.5)
        check_tempo(d, ticks_of(peer.events("clock")[since:]), OWN_BPM, "the clock port after the input's clock")
        check_own_run(d, peer)
    finally:
        peer.close(d.artifacts)


if __name__ == "__main__":
    desk.run_test(body)
