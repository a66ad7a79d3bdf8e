# SPDX-FileCopyrightText: 2026 The Zandrel developers
# SPDX-License-Identifier: GPL-3.0-or-later

"""PulseAudio killed during a run and started again: the program says once
that the sound went and once that it came back, the run's chords are heard
again within a second of the server being there, and every generation of
the run still went out on the MIDI port, as if nothing had happened. An
instrument picked while there is no sound is the one heard after."""

import signal
import time

import desk
import servers
import sound
import window
from desk import check, hexes, log
from instrument_quiet_test import CHORD as ORGAN_CHORD, CHURCH_ORGAN, PROGRAM_CHANGE_TO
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
    ready = d.start_pulse(record=True)
    servers.wait_said(d, servers.back_line("PulseAudio"))
    said = time.monotonic()
    heard = d.recorder.first_sound(ready)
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

    # An instrument picked while there is no sound is the one heard when it
    # is back: the organ holds its chord, where the piano would fade.
    servers.stop_pulse(d, signal.SIGKILL)
    servers.wait_said(d, servers.lost_line("PulseAudio"), count=2)
    before = len(d.midi())
    d.pick("ComboBoxPatch", CHURCH_ORGAN, entries=104, shown=21)
    check(hexes(d.midi_settled()[before:]) == PROGRAM_CHANGE_TO(CHURCH_ORGAN), "picking the organ sent something else")
    d.start_pulse(record=True)
    servers.wait_said(d, servers.back_line("PulseAudio"), count=2)
    for note in ORGAN_CHORD:
        d.click_key(*window.key_point(note))
    struck = time.monotonic()
    early = sound.level_db(d.recorder.between(struck + 0.3, struck + 0.8))
    late = sound.level_db(d.recorder.between(struck + 1.5, struck + 2.0))
    log(f"organ chord after the return: {early:.1f} dBFS after 0.3 s, {late:.1f} dBFS after 1.5 s")
    check(early > sound.AUDIBLE_DB, f"the chord is not heard: {early:.1f} dBFS")
    check(late > early - 6, f"the instrument picked without sound was lost: {early:.1f} then {late:.1f} dBFS")
    d.click(*window.centre("ButtonQuiet"))

    time.sleep(0.5)
    said = d.program_messages()
    check(said == [servers.lost_line("PulseAudio"), servers.back_line("PulseAudio")] * 2, f"the program said {said}")


if __name__ == "__main__":
    desk.run_test(body)
