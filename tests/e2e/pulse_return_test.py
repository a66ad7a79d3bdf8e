# SPDX-FileCopyrightText: 2026 The Zandrel developers
# SPDX-License-Identifier: GPL-3.0-or-later

"""PulseAudio killed during a run and started again: the program says once
that the sound went and once that it came back, the run's chords are heard
again within a second of the server being there, and every generation of
the run still went out on the MIDI port, as if nothing had happened."""

import signal
import time

import desk
import servers
import window
from desk import check, hexes, log
from run_test import CHORD, choose_rule


def body(d):
    d.start_all()
    d.start_program()
    check(d.program_messages() == [], f"the program said {d.program_messages()}")
    choose_rule(d, "any neighbors")
    time.sleep(0.3)

    pressed = time.monotonic()
    d.click(*window.centre("ButtonRun"))
    time.sleep(1.5)
    servers.stop_pulse(d, signal.SIGKILL)
    servers.wait_said(d, servers.lost_line("PulseAudio"))
    time.sleep(0.5)
    ready = servers.start_pulse(d)
    servers.wait_said(d, servers.back_line("PulseAudio"))
    said = time.monotonic()
    heard = servers.first_sound(d, ready)
    log(f"sound back {1000 * (heard - ready):.0f} ms after the server answered (said after {1000 * (said - ready):.0f} ms)")
    check(heard - ready <= 1.0, f"the sound came back {heard - ready:.2f} s after the server")

    events = d.wait_for_run(pressed)
    chords = desk.chords(events)
    check(len(chords) == 40, f"{len(chords)} chords went out, expected 40")
    for i, chord in enumerate(chords, start=1):
        check(hexes(chord) == CHORD, f"generation {i} sent {hexes(chord)}, expected {CHORD}")
    gaps = [b[0].seconds - a[0].seconds for a, b in zip(chords, chords[1:])]
    log(f"MIDI: chords {1000 * min(gaps):.0f} to {1000 * max(gaps):.0f} ms apart")
    desk.check_channel_one_only(events)

    servers.heard_key(d, 64, "after the run")
    time.sleep(0.5)
    said = d.program_messages()
    check(said == [servers.lost_line("PulseAudio"), servers.back_line("PulseAudio")], f"the program said {said}")


if __name__ == "__main__":
    desk.run_test(body)
