# SPDX-FileCopyrightText: 2026 The Zandrel developers
# SPDX-License-Identifier: GPL-3.0-or-later

"""Closing the window in the middle of a run (of the rule "any neighbors",
picked from the rule list): the program ends within half a second with exit
code 0, the run goes no further, and it leaves no note sounding on the
system MIDI port; what the synth sounds is faded out, not cut."""

import time

import desk
import sound
import window
from desk import check, hexes, log
from run_test import CHORD

NOTES_OFF = [f"80 {note:02X} 00" for note in range(35, 82)]


def body(d):
    d.start_all()
    d.start_program()
    d.pick("ComboBoxNeighbors", 14, entries=15, shown=10)  # "any neighbors"
    d.click(*window.centre("ButtonRun"))
    desk.wait_until(lambda: len(desk.chords(d.midi())) >= 10, timeout=10, what="ten generations")

    sent = time.monotonic()
    d.close_window()
    code = d.wait_program_exit(timeout=5)
    took = time.monotonic() - sent
    log(f"the program ended {took * 1000:.0f} ms after the close request, exit code {code}")
    check(code is not None, "the program did not end within 5 s of closing its window")
    check(took <= 0.5, f"the program took {took * 1000:.0f} ms to end, more than half a second")
    check(code == 0, f"exit code {code}")

    # The chord that sounded at the close, heard on the null sink: its sound
    # falls from its level to silence over the fade (25 ms), where a stream
    # let go of with the sound in it ends within a millisecond.
    heard = d.recorder.between(sent - 1.0, sent + took + 0.3)
    fall = sound.ending(heard)
    log(f"at the close the sound fell from its level to silence in {fall} ms")
    check(fall is not None, "nothing was heard before the close")
    check(fall >= 8, f"the sound was cut at the close (it fell to silence in {fall:.0f} ms), not faded out")

    events = d.midi_settled(quiet=0.3)
    chords = desk.chords(events)
    check(10 <= len(chords) < 40, f"{len(chords)} generations sounded; the run did not stop at the close")
    check(all(hexes(chord) == CHORD for chord in chords), "the rule picked from the list is not in force")
    last_chord = events.index(chords[-1][-1])
    ending = [e for e in events[last_chord + 1:] if e.status & 0xF0 == 0x80]
    check(hexes(ending) == NOTES_OFF, f"at the end the port sent {hexes(ending)[:6]}..., "
          f"not the note-offs of 35 to 81")
    desk.check_channel_one_only(events)


if __name__ == "__main__":
    desk.run_test(body)
