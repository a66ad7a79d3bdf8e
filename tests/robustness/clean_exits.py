# SPDX-FileCopyrightText: 2026 The Zandrel developers
# SPDX-License-Identifier: GPL-3.0-or-later

"""The real program ended in the middle of things: with its window closed,
or by SIGTERM or SIGINT, while runs nest one inside the other and while keys
sound. It ends within half a second with exit code 0, and the last messages
that a real MIDI client sees on its system port (jack_midi_dump on a JACK
server of the test's own) are note-offs for every note left sounding.

    clean_exits.py CASE PROGRAM ARTIFACTS

Closing the window during a single run is the end-to-end test e2e_close.
"""

import os
import signal
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))

import desk  # noqa: E402
import window  # noqa: E402
from desk import check, hexes, log, wait_until  # noqa: E402

# Keys of the picture, in its own coordinates: white keys at both ends, a
# black key and a white key in the middle (notes 35, 81, 37 and 59).
KEYS = [(40, 110), (495, 110), (65, 80), (280, 110)]

# Name: how many times Run is pressed (each one more inside the runs before
# it), whether keys are struck, and how the program is ended.
CASES = {
    "close-during-nested-runs": dict(runs=3, keys=False, end="close"),
    "close-while-keys-sound": dict(runs=0, keys=True, end="close"),
    "sigterm-during-a-run-with-keys": dict(runs=1, keys=True, end=signal.SIGTERM),
    "sigint-during-nested-runs-with-keys": dict(runs=3, keys=True, end=signal.SIGINT),
}


def is_note_on(event):
    return event.status & 0xF0 == 0x90 and len(event.data) == 3 and event.data[2] > 0


def is_note_off(event):
    return event.status & 0xF0 == 0x80 or (event.status & 0xF0 == 0x90 and event.data[2] == 0)


def sounding_after(events):
    """The notes left sounding after the given messages."""
    notes = set()
    for event in events:
        if is_note_on(event):
            notes.add(event.data[1])
        elif is_note_off(event) and len(event.data) > 1:
            notes.discard(event.data[1])
    return notes


def generations_heard(d):
    """The chords heard so far: one for each generation that sounded."""
    return len(desk.chords(d.midi()))


def body(d, name):
    case = CASES[name]
    d.start_display()
    d.start_pulse()
    d.start_jack()
    d.start_program()

    # Each press comes a few generations after the one before, so it lands
    # in a pause of the run it starts its own run inside.
    for press in range(case["runs"]):
        heard = generations_heard(d)
        d.click(*window.centre("ButtonRun"))
        wait_until(lambda: generations_heard(d) >= heard + 3, timeout=10,
                   what=f"three generations after Run press {press + 1}")
    if case["keys"]:
        for x, y in KEYS:
            d.click_key(x, y)
        wait_until(lambda: len(desk.note_ons(d.midi())) > 0, timeout=10, what="the keys' notes")
    if case["runs"]:
        heard = generations_heard(d)
        wait_until(lambda: generations_heard(d) > heard, timeout=10, what="one more generation")
    else:
        time.sleep(0.3)
    before_end = d.midi()
    check(sounding_after(before_end), "nothing is sounding before the end")

    ended_at = time.monotonic()
    if case["end"] == "close":
        d.close_window()
    else:
        d.app.send_signal(case["end"])
    code = d.wait_program_exit(timeout=5)
    took = time.monotonic() - ended_at
    how = "close request" if case["end"] == "close" else signal.Signals(case["end"]).name
    log(f"the program ended {took * 1000:.0f} ms after the {how}, exit code {code}")
    check(code is not None, "the program did not end within 5 s")
    check(took <= 0.5, f"the program took {took * 1000:.0f} ms to end, more than half a second")
    check(code == 0, f"exit code {code}")

    events = d.midi_settled(quiet=0.3)
    desk.check_channel_one_only(events)
    if case["runs"]:
        check(generations_heard(d) < 40 * case["runs"], "the runs went on to their end after all")
    last_on = max(i for i, event in enumerate(events) if is_note_on(event))
    left_sounding = sounding_after(events[:last_on + 1])
    ending = events[last_on + 1:]
    log(f"left sounding: {sorted(left_sounding)}; then {len(ending)} messages")
    check(all(is_note_off(event) for event in ending),
          f"after the last note-on came {hexes([e for e in ending if not is_note_off(e)])[:5]}, not only note-offs")
    silenced = {event.data[1] for event in ending}
    check(left_sounding <= silenced, f"notes {sorted(left_sounding - silenced)} were left sounding")
    check(sounding_after(events) == set(), "a note sounds after the end")
    check(d.program_messages() == [], f"the program complained: {d.program_messages()}")


if __name__ == "__main__":
    ending = sys.argv.pop(1)
    if ending not in CASES:
        sys.exit(f"unknown case {ending}; the cases are {', '.join(CASES)}")
    desk.run_test(lambda d: body(d, ending))
