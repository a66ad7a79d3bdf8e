# SPDX-FileCopyrightText: 2026 The Zandrel developers
# SPDX-License-Identifier: GPL-3.0-or-later

"""A keyboard player's controller on the MIDI input, played by a JACK client
of the test's own (JACK's dummy backend at 256 frames): a program button
picks its instrument as the list does, the list showing it; the sustain
pedal holds an organ note past its note-off, heard, with its key lit, until
it rises; the bend wheel moves the pitch by two semitones; Quiet with the
pedal down raises it first and leaves silence, and with no pedal sends
exactly the old bytes; a flood of 10,000 controller messages a second lets
every note through and ends with the newest value of each controller; and
closing raises the pedal and ends the note the input left sounding."""

import os
import time

import numpy as np

import desk
import sound
import window
from desk import check, hexes, log, wait_until

# Counted events need a period the dummy backend keeps up with.
desk.JACK_PERIOD = 256

from midi_input_test import INPUT_PORT, Peer  # noqa: E402

CHURCH_ORGAN = 19
VIOLIN = 40
FLUTE = 73
PROGRAM_CHANGE_TO = lambda program: ["C0 00", f"C0 {program:02X}", "90 00 00"]  # noqa: E731
QUIET = [message for n in range(35, 82) for message in ("80 00 00", f"80 {n:02X} 00")]
FLOOD_SECONDS = 3.0
FLOOD_PER_SECOND = 10000


def sent_out(d, peer, *events, count=None):
    """Sends events from the controller and answers what the program sent
    for them, once its output has settled. The events a JACK client loses in
    a cycle it missed (on a busy machine, which the server reports) never
    reach the program: they are sent again, once, if that is why nothing
    came."""
    for attempt in (1, 2):
        before = len(d.midi())
        missed = d.missed_jack_cycles()
        peer.send(*events)
        peer.wait_sent()
        try:
            if count is not None:
                d.midi_after(before + count)
            return hexes(d.midi_settled(quiet=0.3)[before:])
        except TimeoutError:
            if attempt == 2 or d.missed_jack_cycles() == missed or len(d.midi()) != before:
                raise
            log(f"the JACK server missed cycles while {events} were sent, and nothing came: sent again")
    raise AssertionError("not reached")


def list_shown(d):
    left, top, width, height = window.PLACE["ComboBoxPatch"]
    return d.screenshot()[top:top + height, left:left + width].copy()


def lit(d, note):
    """Whether the key of note is lit, by its colour on the screen."""
    image = d.screenshot()
    x, _ = window.key_point(note)
    return tuple(image[16 + 108, 16 + x]) == window.YELLOW


def program_buttons(d, peer):
    d.pick("ComboBoxPatch", CHURCH_ORGAN, entries=104, shown=21)
    d.midi_after(3)
    picked = hexes(d.midi_settled())
    check(picked == PROGRAM_CHANGE_TO(CHURCH_ORGAN), f'picking "Church organ" sent {picked}')
    # Off the list, so that no cursor blinks in it.
    d.key("Tab")
    time.sleep(0.3)
    by_hand = list_shown(d)

    events = sent_out(d, peer, [0xC5, VIOLIN], count=3)
    check(events == PROGRAM_CHANGE_TO(VIOLIN), f"program button {VIOLIN} sent {events}")
    time.sleep(0.3)
    check(not np.array_equal(list_shown(d), by_hand), "the list still shows the organ after the violin's button")

    events = sent_out(d, peer, [0xC0, CHURCH_ORGAN], count=3)
    check(events == picked, f"the organ's button sent {events}, its pick {picked}")
    time.sleep(0.3)
    check(np.array_equal(list_shown(d), by_hand), "the list does not show the organ as the pick showed it")

    events = sent_out(d, peer, [0xC0, 104], [0xC3, 127])
    check(events == [], f"programs the list cannot show sent {events}")
    time.sleep(0.3)
    check(np.array_equal(list_shown(d), by_hand), "a program the list cannot show changed what it shows")
    log("program buttons: picks as the list does, and shown")


def pedal(d, peer):
    # Without the pedal the organ's note ends at its note-off: its release
    # and the reverberation have died away two seconds later.
    sent_out(d, peer, [0x92, 64, 100], count=1)
    time.sleep(0.5)
    events = sent_out(d, peer, [0x82, 64, 0], count=1)
    released = time.monotonic()
    check(events == ["80 40 00"], f"the note-off went out as {events}")
    unpedalled = sound.peak_db(d.recorder.between(released + 2.0, released + 2.5))
    check(unpedalled < sound.SILENCE_DB, f"the organ's note sounds on without the pedal: {unpedalled:.1f} dBFS")
    check(not lit(d, 64), "the key of a note that ended is lit")

    events = sent_out(d, peer, [0x92, 60, 100], count=1)
    struck = time.monotonic()
    time.sleep(0.5)
    before = sound.level_db(d.recorder.between(struck + 0.2, struck + 0.5))
    events += sent_out(d, peer, [0xB2, 64, 127], [0x82, 60, 0], count=2)
    released = time.monotonic()
    check(events == ["90 3C 64", "B0 40 7F", "80 3C 00"], f"the note and the pedal went out as {events}")
    time.sleep(2.6)
    held = sound.level_db(d.recorder.between(released + 2.0, released + 2.5))
    log(f"pedal: the organ at {before:.1f} dBFS before its note-off, {held:.1f} dBFS 2 s after it")
    check(held > sound.AUDIBLE_DB and held > before - 6, f"the pedal does not hold the note: {held:.1f} dBFS")
    check(lit(d, 60), "the key of the note the pedal holds is dark")
    d.screenshot(os.path.join(d.artifacts, "pedal-held.png"))

    events = sent_out(d, peer, [0xB2, 64, 0], count=1)
    raised = time.monotonic()
    check(events == ["B0 40 00"], f"the pedal's release went out as {events}")
    after = sound.peak_db(d.recorder.between(raised + 2.0, raised + 2.5))
    log(f"pedal: peak {after:.1f} dBFS 2 s after it rose")
    check(after < sound.SILENCE_DB, f"the note sounds on after the pedal rose: {after:.1f} dBFS")
    check(not lit(d, 60), "the key stays lit after the pedal rose")


def quiet(d, peer):
    # With the pedal down: the pedal up first, then the old bytes, then
    # silence, once the release and the reverberation have died away.
    chord = [48, 55, 64]
    sent_out(d, peer, [0xB0, 64, 127], *[[0x90, n, 90] for n in chord], *[[0x80, n, 0] for n in chord],
             count=2 * len(chord) + 1)
    time.sleep(0.5)
    before = len(d.midi())
    d.click(*window.centre("ButtonQuiet"))
    pressed = time.monotonic()
    events = hexes(d.midi_after(before + 1 + len(QUIET))[before:])
    check(events == ["B0 40 00"] + QUIET, f"Quiet with the pedal down sent {events[:4]}... ({len(events)})")
    after = sound.peak_db(d.recorder.between(pressed + 2.0, pressed + 2.5))
    check(after < sound.SILENCE_DB, f"not silent after Quiet with the pedal down: peak {after:.1f} dBFS")

    # With no pedal down, notes held by their keys: exactly the old bytes.
    sent_out(d, peer, *[[0x90, n, 90] for n in chord], count=len(chord))
    time.sleep(0.5)
    before = len(d.midi())
    d.click(*window.centre("ButtonQuiet"))
    pressed = time.monotonic()
    d.midi_after(before + len(QUIET))
    events = hexes(d.midi_settled(quiet=0.3)[before:])
    check(events == QUIET, f"Quiet with no pedal sent {events[:4]}... ({len(events)}), not the old bytes")
    after = sound.peak_db(d.recorder.between(pressed + 2.0, pressed + 2.5))
    check(after < sound.SILENCE_DB, f"not silent after Quiet: peak {after:.1f} dBFS")
    sent_out(d, peer, *[[0x80, n, 0] for n in chord], count=len(chord))
    log("Quiet: the pedal up first, then silence; with no pedal, the old bytes")


def bend(d, peer):
    sent_out(d, peer, [0xC0, FLUTE], count=3)
    for sent, expected in [([0x90, 69, 100], 69.0), ([0xE0, 0x7F, 0x7F], 71.0), ([0xE0, 0x00, 0x00], 67.0),
                           ([0xE0, 0x00, 0x40], 69.0)]:
        events = sent_out(d, peer, sent, count=1)
        check(events == [" ".join(f"{b:02X}" for b in sent)], f"{sent} went out as {events}")
        at = time.monotonic()
        time.sleep(0.8)
        pitch = sound.pitch_note(d.recorder.between(at + 0.2, at + 0.7))
        log(f"bend {events[0]}: heard at note {pitch if pitch is None else round(pitch, 2)}")
        check(pitch is not None and abs(pitch - expected) < 0.3, f"after {events[0]} the flute sounds at {pitch}")
    sent_out(d, peer, [0x80, 69, 0], count=1)


def once(items):
    """The items, each run of equal ones taken once."""
    out = []
    for item in items:
        if not out or out[-1] != item:
            out.append(item)
    return out


def flood(d, peer):
    """The flood, and once more if it failed while the JACK server missed
    cycles, in which a client loses the cycle's events."""
    for attempt in (1, 2):
        missed = d.missed_jack_cycles()
        try:
            flood_once(d, peer)
            return
        except desk.Failure as failure:
            if attempt == 2 or d.missed_jack_cycles() == missed:
                raise
            log(f"flood: {failure}, while the JACK server missed cycles: once more")
            sent_out(d, peer, [0xB0, 123, 0], count=1)


def flood_once(d, peer):
    """A wheel, the expression pedal and the bend turned as fast as a
    controller sends, with a note struck every quarter of a second."""
    sent_out(d, peer, [0xC0, CHURCH_ORGAN], count=3)
    state = {"due": 0.0, "step": 0, "cycles": 0, "sent": 0}
    notes = [48 + 3 * i for i in range(12)]
    struck = []
    released = []
    last = {}

    def make(frames):
        events = []
        cycle = state["cycles"]
        state["cycles"] += 1
        if cycle % 47 == 1 and len(struck) < len(notes):
            note = notes[len(struck)]
            struck.append(note)
            events.append((0, bytes([0x90, note, 70])))
        elif cycle % 47 == 24 and len(released) < len(struck):
            released.append(struck[-1])
            events.append((0, bytes([0x80, struck[-1], 0])))
        state["due"] += FLOOD_PER_SECOND * frames / desk.JACK_RATE
        count = int(state["due"])
        state["due"] -= count
        for i in range(count):
            step = state["step"]
            state["step"] += 1
            kind = step % 3
            if kind == 0:
                data = bytes([0xB0, 1, step % 128])
            elif kind == 1:
                data = bytes([0xB3, 11, (step * 5) % 128])
            else:
                data = bytes([0xE7, step % 128, (step // 128) % 128])
            last[(data[0] & 0xF0, data[1] if data[0] & 0xF0 == 0xB0 else None)] = data
            events.append((1 + i * (frames - 1) // count, data))
        state["sent"] += count
        return events

    before = len(d.midi())
    heard_before = peer.count()
    peer.run_flood(make, FLOOD_SECONDS)
    # The note-off of the last note struck, if the flood ended before it.
    if len(released) < len(struck):
        released.append(struck[-1])
        peer.send([0x80, struck[-1], 0])
    peer.wait_sent()
    d.midi_settled(quiet=0.5)
    events = peer.heard(heard_before)
    log(f"flood: {state['sent']} controller messages sent in {state['cycles']} cycles, "
        f"{len(events)} messages out, {peer.unwritten} events the peer could not write")
    check(peer.unwritten == 0, f"the peer could not write {peer.unwritten} events")
    desk.check_channel_one_only(events)
    kinds = {e.status & 0xF0 for e in events}
    check(kinds <= {0x80, 0x90, 0xB0, 0xE0}, f"the flood made the program send {sorted(kinds)}")
    check({e.data[1] for e in events if e.status == 0xB0} <= {1, 11}, "the flood sent other controllers")
    # A JACK client late for its cycle (the peer's Python, or the program's
    # input, on a busy machine) has its port's last events read again in the
    # cycles it missed: the same message over again, one after the other, is
    # one message sent.
    ons = once(e.data[1] for e in desk.note_ons(events))
    check(ons == struck, f"of the notes struck during the flood {struck}, {ons} went out")
    offs = once(e.data[1] for e in events if e.status == 0x80)
    check(offs == struck, f"of the note-offs during the flood, {offs} went out")
    # Each controller ends at the newest value sent.
    for (kind, controller), data in last.items():
        out = [e for e in events if e.status == kind and (controller is None or e.data[1] == controller)]
        check(out and bytes([kind]) + bytes(data[1:]) == bytes(out[-1].data),
              f"the last of {data.hex(' ')} out is {out[-1] if out else None}")
    controls = len([e for e in events if e.status in (0xB0, 0xE0)])
    log(f"flood: {controls} controller messages went out for {state['sent']} sent")
    check(d.app.poll() is None, "the program ended during the flood")
    sent_out(d, peer, [0xB0, 1, 0], [0xB0, 11, 127], [0xE0, 0, 0x40], count=3)


def closing(d, peer):
    sent_out(d, peer, [0x90, 62, 90], [0xB0, 64, 127], [0x80, 62, 0], [0x90, 65, 90], count=4)
    before = len(d.midi())
    d.close_window()
    code = d.wait_program_exit(timeout=10)
    check(code == 0, f"the program ended with {code}")
    events = hexes(d.midi_settled(quiet=0.3)[before:])
    expected = ["B0 40 00", "80 41 40"] + [f"80 {n:02X} 00" for n in range(35, 82)]
    check(events == expected, f"closing sent {events[:4]}... ({len(events)}), expected {expected[:4]}...")
    log("closing: the pedal up, the note the input left sounding ended, then the sweep")


def body(d):
    d.start_all()
    d.start_program()
    wait_until(lambda: INPUT_PORT in d.jack_ports(), timeout=20, what="the program's MIDI input port")
    check(d.program_messages() == [], f"the program reported missing parts: {d.program_messages()}")
    peer = Peer(d.env["JACK_DEFAULT_SERVER"])
    try:
        program_buttons(d, peer)
        pedal(d, peer)
        quiet(d, peer)
        bend(d, peer)
        flood(d, peer)
        closing(d, peer)
        desk.check_channel_one_only(d.midi())
    finally:
        peer.close(d.artifacts)


if __name__ == "__main__":
    desk.run_test(body)
