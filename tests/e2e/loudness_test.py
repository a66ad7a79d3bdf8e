# SPDX-FileCopyrightText: 2026 The Zandrel developers
# SPDX-License-Identifier: GPL-3.0-or-later

"""The loudness slider: at its start position a key sounds with velocity
50; moved to 0, a key goes out with velocity 0 and nothing is heard."""

import time

import desk
import sound
import window
from desk import check, hexes, log


def strike(d, note):
    before = len(d.midi())
    struck = time.monotonic()
    d.click_key(*window.key_point(note))
    heard = d.recorder.between(struck + 0.05, struck + 0.8)
    return hexes(d.midi_after(before + 1)[before:]), heard


def body(d):
    d.start_all()
    d.start_program()

    sent, heard = strike(d, 60)
    log(f"key 60 at loudness 50: {sent}, {sound.level_db(heard):.1f} dBFS")
    check(sent == ["90 3C 32"], f"key 60 at the start loudness sent {sent}")
    check(sound.level_db(heard) > sound.AUDIBLE_DB, "key 60 at loudness 50 is not heard")

    before = len(d.midi())
    d.click(*window.centre("ButtonQuiet"))
    d.midi_after(before + 94)
    time.sleep(1.0)

    # The slider takes the keyboard once clicked: Home moves it to 0.
    d.click(*window.slider_handle("TrackBarLoudness", 50, 0, 100))
    d.key("Home")
    time.sleep(0.3)
    check(len(d.midi()) == before + 94, f"moving the slider sent {hexes(d.midi()[before + 94:])}")

    for note in (60, 42, 81):
        sent, heard = strike(d, note)
        log(f"key {note} at loudness 0: {sent}, peak {sound.peak_db(heard):.1f} dBFS")
        check(sent == [f"90 {note:02X} 00"], f"key {note} at loudness 0 sent {sent}")
        check(sound.peak_db(heard) < sound.SILENCE_DB, f"key {note} at loudness 0 is heard: "
              f"peak {sound.peak_db(heard):.1f} dBFS")

    desk.check_channel_one_only(d.midi())


if __name__ == "__main__":
    desk.run_test(body)
