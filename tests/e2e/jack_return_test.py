# SPDX-FileCopyrightText: 2026 The Zandrel developers
# SPDX-License-Identifier: GPL-3.0-or-later

"""JACK stopped and started again under the running program, while a note
played into its MIDI input still sounds: the note is ended when the input
goes, both ports open again with their names within two seconds of the new
server, and a click is seen by jack_midi_dump on the output and heard (the
sound is PulseAudio's, and stays there all along)."""

import signal
import time

import desk
import servers
import sound
import window
from desk import check, hexes, log, wait_until
from instrument_quiet_test import CHURCH_ORGAN
from midi_input_test import INPUT_PORT, Peer


def start_jack_for_ports(d, which):
    """Starts a JACK server, and checks that both of the program's MIDI
    ports open on it within 2 s of its answering."""
    d.start_jack()
    ready = time.monotonic()
    wait_until(lambda: desk.OUTPUT_PORT in d.jack_ports() and INPUT_PORT in d.jack_ports(), timeout=10,
               what=f"both ports on the {which} JACK server")
    back = time.monotonic() - ready
    log(f"both ports on the {which} JACK server {1000 * back:.0f} ms after it answered")
    check(back <= 2.0, f"the ports opened {back:.2f} s after the {which} JACK server")


LOST = "zandrel: the MIDI ports (JACK) went away; the program runs without them until JACK is back"
BACK = "zandrel: the MIDI ports (JACK) came back"


def clicked_and_seen(d, note, what):
    """A click on the key goes out on the MIDI port. A click whose note-on
    JACK lost in a cycle it missed (as its server says) is clicked again,
    once."""
    for attempt in (1, 2):
        before = len(d.midi())
        missed = d.missed_jack_cycles()
        d.click_key(*window.key_point(note))
        try:
            events = d.midi_after(before + 1)[before:]
            break
        except TimeoutError:
            if attempt == 2 or d.missed_jack_cycles() == missed:
                raise
            log(f"{what}: the JACK server missed cycles while the click went out, and nothing came: clicked again")
    check(hexes(events)[:1] == [f"90 {note:02X} 32"], f"{what}: the click went out as {hexes(events)}")
    d.click(*window.centre("ButtonQuiet"))


def body(d):
    d.start_all()
    d.start_program()
    clicked_and_seen(d, 60, "before")
    servers.heard_key(d, 62, "before")

    # A note held on the input when its server goes, on the organ, which
    # sounds as long as the note is not ended.
    d.pick("ComboBoxPatch", CHURCH_ORGAN, entries=104, shown=21)
    d.midi_settled()
    peer = Peer(d.env["JACK_DEFAULT_SERVER"])
    peer.send([0x90, 72, 100])
    peer.wait_sent()
    time.sleep(0.3)
    held = sound.level_db(d.recorder.between(time.monotonic() - 0.2, time.monotonic()))
    check(held > sound.AUDIBLE_DB, f"the input's note is not heard: {held:.1f} dBFS")
    # The player leaves while the server runs (a JACK client of Python's
    # left on a server that went cannot be closed); its note-off never
    # comes.
    peer.close(d.artifacts)

    stopped = time.monotonic()
    servers.stop(d, "jack_midi_dump", signal.SIGINT, 10)
    servers.stop(d, "jackd", signal.SIGTERM, 20)
    servers.wait_said(d, LOST)
    log(f"the ports went {time.monotonic() - stopped:.2f} s after JACK was told to stop")
    # The note ended in the synth: after its release, nothing sounds.
    time.sleep(2.5)
    tail = sound.level_db(d.recorder.between(time.monotonic() - 0.3, time.monotonic()))
    check(tail < sound.AUDIBLE_DB, f"the input's note sounds on after its port went: {tail:.1f} dBFS")

    start_jack_for_ports(d, "new")
    d.connect_dump()
    clicked_and_seen(d, 64, "after")
    servers.heard_key(d, 65, "after")

    # The input plays again, and starts clean.
    peer = Peer(d.env["JACK_DEFAULT_SERVER"])
    before = len(d.midi())
    peer.send([0x90, 67, 90])
    events = d.midi_after(before + 1)[before:]
    check(hexes(events) == ["90 43 5A"], f"the input's note went out as {hexes(events)}")
    peer.send([0x80, 67, 0])
    peer.wait_sent()
    peer.close(d.artifacts)

    said = d.program_messages()
    check(said == [LOST, BACK], f"the program said {said}")


if __name__ == "__main__":
    desk.run_test(body)
