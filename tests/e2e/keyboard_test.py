# SPDX-FileCopyrightText: 2026 The Zandrel developers
# SPDX-License-Identifier: GPL-3.0-or-later

"""Playing the keyboard picture with the mouse: a clicked key is heard at
the pitch of its note and goes out as a note-on at the current loudness; a
sweep of the pointer in "Move" mode strikes each key it passes once."""

import time

import desk
import sound
import window
from desk import check, hexes, log

# Across the range, with two black keys among them.
CLICKED_KEYS = [36, 42, 61, 69, 81]


def sweep_notes(points):
    """The notes a sweep over the picture points strikes in "Move" mode,
    starting from the key struck last: each new key once, none for the
    places off the keys."""
    struck = []
    last = CLICKED_KEYS[-1]
    for x, y in points:
        note = window.note_at(x, y)
        if note and note != last:
            struck.append(note)
            last = note
    return struck


def body(d):
    d.start_all()
    d.start_program()
    check(d.program_messages() == [], f"the program reported missing outputs: {d.program_messages()}")

    # The picture has the focus from the start, and the computer keyboard
    # plays it: A is C4, the row above the black keys, Z an octave down. A
    # held key sounds once, however long it repeats.
    d.xdotool("key", "--window", d.window, "a", "w", "z", "a")
    d.xdotool("keydown", "--window", d.window, "s", "sleep", "0.8", "keyup", "--window", d.window, "s")
    typed = d.midi_settled()
    check(hexes(typed) == ["90 3C 32", "90 3D 32", "90 30 32", "90 32 32"],
          f"typing a w z a and holding s sent {hexes(typed)}")
    heard = d.recorder.between(time.monotonic() - 1.0, time.monotonic())
    check(sound.level_db(heard) > sound.AUDIBLE_DB, "the typed notes are not heard")
    d.click(*window.centre("ButtonQuiet"))
    d.midi_after(len(typed) + 94)
    time.sleep(0.3)

    quiet = window.centre("ButtonQuiet")
    for note in CLICKED_KEYS:
        before = len(d.midi())
        clicked = time.monotonic()
        d.click_key(*window.key_point(note))
        heard = d.recorder.between(clicked + 0.05, clicked + 0.65)
        events = d.midi_after(before + 1)[before:]
        check(hexes(events) == [f"90 {note:02X} 32"],
              f"key {note}: expected the note-on 90 {note:02X} 32, got {hexes(events)}")
        level = sound.level_db(heard)
        pitch = sound.pitch_note(heard)
        log(f"key {note}: level {level:.1f} dBFS, pitch {pitch if pitch is None else round(pitch, 2)}")
        check(level > sound.AUDIBLE_DB, f"key {note} is not heard: {level:.1f} dBFS")
        check(pitch is not None and abs(pitch - note) < 0.5,
              f"key {note} sounds at note {pitch}, not at its own pitch")
        d.click(*quiet)
        d.midi_after(before + 1 + 94)
        time.sleep(0.3)

    # "Move": no button held, the pointer passes over the white keys from
    # left to right, then over the black keys' row from right to left.
    left, top, width, _ = window.PLACE["RadioGroupKeyStrike"]
    d.click(left + width * 3 // 4, top + 31)
    before = len(d.midi())
    row_white = [(x, 115) for x in range(20, 510, 3)]
    row_black = [(x, 80) for x in range(505, 20, -3)]
    points = row_white + row_black
    expected = sweep_notes(points)
    check(expected[:28] == window.WHITE_KEY_NOTES, "the sweep covers every white key")
    # The pointer moves in steps of 3 pixels; where it enters a key, the
    # sweep goes on once that key has sounded, since a busy toolkit merges
    # pointer moves that come faster than it takes them.
    struck = 0
    i = 0
    while i < len(points):
        note = window.note_at(*points[i])
        j = i
        while j < len(points) and window.note_at(*points[j]) == note:
            j += 1
        chain = []
        for x, y in points[i:j]:
            chain += ["mousemove", "--window", d.window, 16 + x, 16 + y, "sleep", "0.005"]
        d.xdotool(*chain)
        struck = len(sweep_notes(points[:j]))
        desk.wait_until(lambda: len(d.midi()) >= before + struck, timeout=2,
                        what=f"the key {note} to sound in the sweep")
        i = j
    events = d.midi_settled()[before:]
    check(hexes(events) == [f"90 {n:02X} 32" for n in expected],
          f"the sweep struck {hexes(events)}, expected the keys {expected}")

    desk.check_channel_one_only(d.midi())


if __name__ == "__main__":
    desk.run_test(body)
