# SPDX-FileCopyrightText: 2026 The Zandrel developers
# SPDX-License-Identifier: GPL-3.0-or-later

"""The link group of bench/run.sh: the program in an Ableton Link session
beside LinkHut, both on one JACK server (dummy backend, 256 frames), in a
network namespace of its own (tests/e2e/linkpeer.py). Prints ROW lines:

  - a generation against the session's sixteenth, taken against LinkHut's
    own click as JACK hears it: each run's first chord heard after silence,
    and every generation of the run, its note-ons on the server's frames,
    heard as far into its cycle as the first; median and spread (p5 to p95,
    worst) over the runs;
  - the program's CPU while it idles (no run) with Link on beside LinkHut,
    and with Link off, from /proc/PID/stat.

    link.py PROGRAM ROUNDS SECONDS
"""

import os
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(here), "tests", "e2e"))

import numpy as np  # noqa: E402

import desk  # noqa: E402
import linkpeer  # noqa: E402
import window  # noqa: E402
from jack_sound_test import AUDIO_PORTS  # noqa: E402
from run_test import choose_rule  # noqa: E402

desk.JACK_PERIOD = 256
TEMPO = 120.0


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def idle_cpu(d, seconds):
    """The program's share of a core over `seconds` of idling."""
    before = cpu_seconds(d.app.pid)
    time.sleep(seconds)
    return 100.0 * (cpu_seconds(d.app.pid) - before) / seconds


def one_run(d, tracks):
    """A run's generations: its first chord's heard phase, and every
    generation's, in ms from the session's sixteenths."""
    before = len(d.midi())
    since = len(tracks.note_ons)
    pressed = tracks.now()
    d.click(*window.centre("ButtonRun"))
    desk.wait_until(lambda: len(desk.chords(d.midi()[before:])) >= 40, timeout=20, what="a run")
    d.midi_settled(quiet=0.4)
    # Each generation's note-ons on the server's clock; the first chord's
    # sound, after silence, says how far into their cycle it is heard.
    frames = tracks.generations(since)
    clicks = tracks.onsets("click", pressed - desk.JACK_RATE)
    first = tracks.onsets("program", pressed, threshold=0.01)[0]
    heard_at = first - max([f for f in frames if f <= first], default=first)
    phases = linkpeer.phases_ms(np.add(frames, heard_at), clicks, TEMPO)
    return linkpeer.phases_ms([first], clicks, TEMPO)[0], phases


def session(d, seconds, rounds):
    hut, tracks = linkpeer.start_beside_hut(d, "zandrel-bench-link", AUDIO_PORTS)
    try:
        hut.wait_for("to count the program", lambda enabled, peers, playing, tempo: peers == 1)
        time.sleep(2)
        cpu_on = idle_cpu(d, seconds)
        choose_rule(d, "any neighbors")
        firsts, every = [], []
        for _ in range(rounds):
            # Silence before each run, so that its first chord is heard
            # from it.
            time.sleep(6)
            first, phases = one_run(d, tracks)
            firsts.append(first)
            every.extend(phases)
        return cpu_on, np.array(firsts), np.array(every)
    finally:
        tracks.close()
        hut.close()


def link_off_cpu(d, seconds):
    d.start_display()
    d.hide_sound_cards()
    d.jack_name = "zandrel-bench-link"
    d.start_jack()
    d.start_program()
    time.sleep(2)
    return idle_cpu(d, seconds)


def phase_row(figure, values, note):
    """A ROW of the phases' median and worst, their spread in the note."""
    print(f"ROW\t{figure}\t|median| <= 5 ms\t{np.median(values):+.2f} ms\t{np.max(np.abs(values)):.2f} ms\t-\t-\t"
          f"p5 {np.percentile(values, 5):+.2f}, p95 {np.percentile(values, 95):+.2f} ms; {note}", flush=True)


def main():
    linkpeer.own_network()
    program, rounds, seconds = os.path.abspath(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
    artifacts = os.path.join(os.path.dirname(program), "bench-link")
    with desk.Desk(program, artifacts, "bench-link") as d:
        cpu_on, firsts, every = session(d, seconds, rounds)
    with desk.Desk(program, artifacts, "bench-link-off") as d:
        cpu_off = link_off_cpu(d, seconds)
    phase_row("Link: a run's first chord heard against LinkHut's click (phase)", firsts,
              f"{len(firsts)} runs at {TEMPO:.0f} BPM, JACK 256 frames")
    phase_row("Link: a generation against the session's sixteenth (phase)", every,
              f"{len(every)} generations, heard as far into their cycle as the run's first")
    print(f"ROW\tLink: CPU idle with Link on, beside LinkHut\t<= 1 % of a core\t{cpu_on:.3f} %\t-\t"
          f"{cpu_off:.3f} % (Link off)\t-\t{seconds:.0f} s each, /proc/PID/stat", flush=True)


if __name__ == "__main__":
    main()
