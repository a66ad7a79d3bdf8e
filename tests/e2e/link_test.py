# SPDX-FileCopyrightText: 2026 The Zandrel developers
# SPDX-License-Identifier: GPL-3.0-or-later

"""The program in an Ableton Link session beside LinkHut, both on one JACK
server at 256 frames, in a network namespace of the test's own: started
with --link it is found as a peer and takes the session's 120 BPM; a run's
generations fall on the session's sixteenths, measured against LinkHut's
click as JACK hears it; a tempo change from LinkHut during a run is followed
from the next generation on; the grid's menu turns Link off, LinkHut counts
one peer fewer at once, and a run keeps the program's own 200 ms again."""

import time

import numpy as np

import desk
import linkpeer
import window
from desk import check, log, wait_until
from jack_sound_test import AUDIO_PORTS
from run_test import choose_rule

desk.JACK_PERIOD = 256
# Where a generation may be heard from its sixteenth: its chord is sent ahead
# by the latency JACK tells (app/outputs.h), and sounds from the start of the
# cycle after, up to a period of 5.3 ms later; the window's timer, on a busy
# machine, may add as much again. Half a sixteenth is 62.5 ms at 120 BPM: a
# run at its own pace drifts across all of it.
PHASE_SLACK_MS = 20.0
# Where the run's generations lie on the whole.
MEDIAN_SLACK_MS = 5.0
# How far a generation's gap may lie from the session's sixteenth: a timer
# of the window's, on a busy machine.
GAP_SLACK_MS = 25.0


def program_said(d, line):
    return line in d.program_messages()


def run_generations(d, tracks, expected=40, act=None, sixteenth=0.125):
    """Presses Run, does act() once while it plays if given, and returns
    the run's generations: their frames as jack_midi_dump has them, every
    one, on its own clock; and as the test's client has them, on the
    server's clock, where a cycle it missed under load may have lost some."""
    before = len(d.midi())
    since = len(tracks.note_ons)
    d.click(*window.centre("ButtonRun"))
    if act is not None:
        wait_until(lambda: len(desk.chords(d.midi()[before:])) >= 10, timeout=10, what="ten generations")
        act()
    wait_until(lambda: len(desk.chords(d.midi()[before:])) >= expected, timeout=expected * 0.2 + 10,
               what=f"{expected} generations")
    d.midi_settled(quiet=3 * sixteenth)
    sent = [chord[0].frame for chord in desk.chords(d.midi()[before:])]
    check(len(sent) == expected, f"{len(sent)} generations, expected {expected}")
    frames = tracks.generations(since)
    check(len(frames) >= expected * 3 // 4, f"the test's client took only {len(frames)} of {expected} generations")
    return sent, frames


def gaps_ms(frames):
    return np.diff(frames) * 1000.0 / desk.JACK_RATE


def check_on_sixteenths(frames, clicks, tempo, what):
    phases = linkpeer.phases_ms(frames, clicks, tempo)
    log(f"{what}: phase against LinkHut's click median {np.median(phases):+.1f} ms, "
        f"from {phases.min():+.1f} to {phases.max():+.1f} ms over {len(phases)} generations")
    check(abs(np.median(phases)) <= MEDIAN_SLACK_MS,
          f"{what}: generations {np.median(phases):+.1f} ms off on the whole")
    check(np.all(np.abs(phases) <= PHASE_SLACK_MS),
          f"{what}: generations off the session's sixteenths: {np.round(phases, 1).tolist()}")


def body(d):
    hut, tracks = linkpeer.start_beside_hut(d, "zandrel-e2e-link", AUDIO_PORTS)
    try:
        # Found as a peer, and the session's tempo kept.
        hut.wait_for("to count the program", lambda enabled, peers, playing, tempo: peers == 1)
        wait_until(lambda: program_said(d, "zandrel: Ableton Link: 1 peer"), timeout=10, what="the program's peer")
        check(program_said(d, "zandrel: Ableton Link on"), f"the program said {d.program_messages()}")
        check(hut.state()[3] == 120.0, f"the session's tempo became {hut.state()[3]}")
        choose_rule(d, "any neighbors")
        time.sleep(0.3)

        # A run on the session's sixteenths at 120 BPM: 125 ms.
        pressed = tracks.now()
        sent, frames = run_generations(d, tracks)
        gaps = gaps_ms(sent)
        log(f"120 BPM: a generation every {gaps.mean():.1f} ms ({gaps.min():.1f} to {gaps.max():.1f})")
        check(abs(gaps.mean() - 125.0) < 2.0, f"generations every {gaps.mean():.1f} ms at 120 BPM")
        clicks = tracks.onsets("click", pressed - desk.JACK_RATE)
        # The first chord, from silence, is heard on a beat of the session.
        heard = tracks.onsets("program", pressed, threshold=0.01)
        check(heard, "the run's first chord is not heard")
        first = linkpeer.phases_ms(heard[:1], clicks, 120.0, per_beat=1)[0]
        log(f"the first chord heard {first:+.1f} ms from LinkHut's click")
        check(abs(first) <= PHASE_SLACK_MS, f"the first chord is heard {first:+.1f} ms from the session's beat")
        # A chord is heard from the cycle its notes went out in; the first
        # one's attack, after silence, says how far into it.
        heard_at = heard[0] - max([f for f in frames if f <= heard[0]], default=0)
        check(0 <= heard_at < 2 * desk.JACK_PERIOD, f"the first chord heard {heard_at} frames after its note-ons")
        check_on_sixteenths(np.add(frames, heard_at), clicks, 120.0, "120 BPM")

        # LinkHut slows the session to 100 BPM during a run: 150 ms from the
        # next generation on, and still on the sixteenths.
        time.sleep(2)
        changed = []

        def slow_down():
            changed.append(tracks.now())
            hut.press("w" * 20)
        sent, frames = run_generations(d, tracks, act=slow_down)
        hut.wait_for("at 100 BPM", lambda enabled, peers, playing, tempo: tempo == 100.0)
        gaps = gaps_ms(sent)
        early = gaps[:8]
        late = gaps[-20:]
        log(f"tempo change: every {early.mean():.1f} ms before it, {late.mean():.1f} ms after")
        check(np.all(np.abs(early - 125.0) <= GAP_SLACK_MS), f"before the change: {np.round(early, 1).tolist()}")
        check(np.all(np.abs(late - 150.0) <= GAP_SLACK_MS), f"after the change: {np.round(late, 1).tolist()}")
        check(abs(late.mean() - 150.0) < 2.0, f"after the change, every {late.mean():.1f} ms")
        settled = changed[0] + desk.JACK_RATE // 2
        after = [f for f in np.add(frames, heard_at) if f > settled]
        check_on_sixteenths(after, tracks.onsets("click", settled), 100.0, "100 BPM")

        # Off from the grid's menu, its fourth entry: LinkHut counts one peer
        # fewer at once, from Link's goodbye, not after its peers' timeout.
        d.click(48 + 230, 160 + 200, button=3)
        wait_until(d.popup, timeout=5, what="the grid's context menu")
        time.sleep(0.3)
        d.key("Down", "Down", "Down", "Down", "Return")
        wait_until(lambda: program_said(d, "zandrel: Ableton Link off"), timeout=10, what="Link to go off")
        hut.wait_for("to count one peer fewer", lambda enabled, peers, playing, tempo: peers == 0, timeout=3)

        # The own pace again: 200 ms, whatever the session's tempo.
        sent, _ = run_generations(d, tracks, sixteenth=0.2)
        gaps = gaps_ms(sent)
        log(f"Link off: a generation every {gaps.mean():.1f} ms")
        check(abs(gaps.mean() - 200.0) < 2.0, f"with Link off, generations every {gaps.mean():.1f} ms")
        said = [line for line in d.program_messages() if not line.startswith("zandrel: Ableton Link")]
        check(said == [], f"the program said {said}")
    finally:
        # The test's own JACK clients leave before the server stops.
        tracks.close()
        hut.close()


if __name__ == "__main__":
    linkpeer.own_network()
    desk.run_test(body)
