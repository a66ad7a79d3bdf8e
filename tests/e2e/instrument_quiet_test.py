# SPDX-FileCopyrightText: 2026 The Zandrel developers
# SPDX-License-Identifier: GPL-3.0-or-later

"""The instrument list and the Quiet button: picking "Church organ" sends
its program change, the organ holds its notes, Quiet stops every note of
the range and leaves silence; typing in the list sends the program change
of the entry it completes, and deleting characters sends no system
message."""

import time

import desk
import sound
import window
from desk import check, hexes, log

CHURCH_ORGAN = 19
PROGRAM_CHANGE_TO = lambda program: ["C0 00", f"C0 {program:02X}", "90 00 00"]  # noqa: E731
QUIET = [message for n in range(35, 82) for message in ("80 00 00", f"80 {n:02X} 00")]
CHORD = [48, 55, 60, 64]


def body(d):
    d.start_all()
    d.start_program()

    before = len(d.midi())
    d.pick("ComboBoxPatch", CHURCH_ORGAN, entries=104, shown=21)
    events = d.midi_settled()[before:]
    check(hexes(events) == PROGRAM_CHANGE_TO(19),
          f'picking "Church organ" sent {hexes(events)}, expected {PROGRAM_CHANGE_TO(19)}')

    # The organ holds a chord as long as nothing ends it.
    before = len(d.midi())
    for note in CHORD:
        d.click_key(*window.key_point(note))
    struck = time.monotonic()
    events = d.midi_after(before + len(CHORD))[before:]
    check(hexes(events) == [f"90 {n:02X} 32" for n in CHORD], f"the chord went out as {hexes(events)}")
    early = sound.level_db(d.recorder.between(struck + 0.3, struck + 0.8))
    late = sound.level_db(d.recorder.between(struck + 1.5, struck + 2.0))
    log(f"organ chord: {early:.1f} dBFS after 0.3 s, {late:.1f} dBFS after 1.5 s")
    check(early > sound.AUDIBLE_DB, f"the organ is not heard: {early:.1f} dBFS")
    check(late > early - 6, f"the organ does not hold its notes: {early:.1f} then {late:.1f} dBFS")

    before = len(d.midi())
    d.click(*window.centre("ButtonQuiet"))
    pressed = time.monotonic()
    events = d.midi_after(before + len(QUIET))[before:]
    check(hexes(events) == QUIET, f"Quiet sent {hexes(events)[:8]}... ({len(events)} messages)")
    after = d.recorder.between(pressed + 1.0, pressed + 1.5)
    log(f"after Quiet: {sound.level_db(after):.1f} dBFS, peak {sound.peak_db(after):.1f} dBFS")
    check(sound.peak_db(after) < sound.SILENCE_DB, f"not silent after Quiet: peak {sound.peak_db(after):.1f} dBFS")

    # Typing completes to the first entry beginning with the text; every
    # edit sends the program change of the entry selected then.
    before = len(d.midi())
    d.click(*window.edit_field("ComboBoxPatch"))
    d.key("ctrl+a")
    d.type("gunsh")
    events = d.midi_settled()[before:]
    check(len(events) >= 3 and len(events) % 3 == 0, f"typing sent {hexes(events)}")
    for i in range(0, len(events), 3):
        sent = hexes(events[i:i + 3])
        check(sent[0] == "C0 00" and sent[1].startswith("C0 ") and sent[2] == "90 00 00",
              f"an edit sent {sent}, not a program change")
    check(hexes(events[-3:]) == PROGRAM_CHANGE_TO(127), f'"gunsh" ended with {hexes(events[-3:])}, not Gunshot (127)')

    # Deleting characters leaves no entry selected.
    d.key("BackSpace", "BackSpace", "BackSpace")
    d.midi_settled()
    desk.check_channel_one_only(d.midi())


if __name__ == "__main__":
    desk.run_test(body)
