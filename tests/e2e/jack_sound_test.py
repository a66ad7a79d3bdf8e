# SPDX-FileCopyrightText: 2026 The Zandrel developers
# SPDX-License-Identifier: GPL-3.0-or-later

"""Where JACK is the only server, the program plays on it, and its MIDI
ports are there too: a click is heard at its pitch on the program's audio
ports, recorded by a JACK client of the test's own. JACK stopped: one line
for the sound and one for the ports. JACK started again: the sound and both
ports come back on it, with one line each, a click goes out on the output
port again and is heard on the audio ports again."""

import re
import signal
import time

import desk
import servers
import window
from desk import check, hexes, log, wait_until
from jack_return_test import BACK, LOST
from midi_input_test import INPUT_PORT

# What is heard is measured: the dummy backend keeps its cycles at this
# period, where at shorter ones it misses some.
desk.JACK_PERIOD = 256

# The audio client's name is its own, so that neither client takes the
# other's and has JACK number it: the ports have the same names every time.
AUDIO_PORTS = [f"{desk.PORT_NAME} audio:left", f"{desk.PORT_NAME} audio:right"]


def program_ports(d):
    """The program's audio and MIDI ports (notes, clock, input), as JACK names them."""
    return sorted(port for port in d.jack_ports() if re.match(rf"{re.escape(desk.PORT_NAME)}", port))


def wait_for_all_ports(d, timeout, what):
    expected = sorted(AUDIO_PORTS + [desk.OUTPUT_PORT, desk.CLOCK_PORT, INPUT_PORT])
    try:
        wait_until(lambda: program_ports(d) == expected, timeout=timeout, what=what)
    except TimeoutError:
        raise desk.Failure(f"waiting for {what}, the program has {program_ports(d)}") from None


def body(d):
    d.start_display()
    d.hide_sound_cards()
    d.start_jack()
    # No PulseAudio server: the desk's socket stays empty.
    d.start_program(jack=False)
    wait_for_all_ports(d, 20, "the program's sound and MIDI ports on JACK")
    check(d.program_messages() == [], f"the program said {d.program_messages()}")
    d.record_jack(AUDIO_PORTS)
    servers.heard_key(d, 62, "on JACK")

    d.recorder.close()
    servers.stop(d, "jack_midi_dump", signal.SIGINT, 10)
    servers.stop(d, "jackd", signal.SIGTERM, 20)
    # A JACK server that stops waits for its clients to leave; on a busy
    # machine that may take a while.
    servers.wait_said(d, servers.lost_line("JACK"), timeout=30)
    servers.wait_said(d, LOST, timeout=30)

    d.start_jack()
    ready = time.monotonic()
    wait_for_all_ports(d, 10, "the program's sound and MIDI ports on JACK again")
    log(f"sound and ports back {1000 * (time.monotonic() - ready):.0f} ms after the JACK server answered")
    servers.wait_said(d, servers.back_line("JACK"))
    servers.wait_said(d, BACK)
    d.connect_dump()
    d.record_jack(AUDIO_PORTS)
    before = len(d.midi())
    d.click_key(*window.key_point(60))
    events = d.midi_after(before + 1)[before:]
    check(hexes(events)[:1] == ["90 3C 32"], f"the click went out as {hexes(events)}")
    servers.heard_key(d, 64, "on JACK again")
    said = d.program_messages()
    check(sorted(said) == sorted([servers.lost_line("JACK"), LOST, servers.back_line("JACK"), BACK]),
          f"the program said {said}")


if __name__ == "__main__":
    desk.run_test(body)
