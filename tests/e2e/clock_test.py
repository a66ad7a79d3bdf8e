# SPDX-FileCopyrightText: 2026 The Zandrel developers
# SPDX-License-Identifier: GPL-3.0-or-later

"""The MIDI clock port at the program's own pace, on JACK at 256 frames:
ticks at 75 BPM before any run, then a run: Start before the tick of its
first generation, each generation on every sixth tick, and Stop when its
last pause ends; the ticks go on after it."""

import time

import desk
from clockpeer import OWN_BPM, ClockPeer, check_own_run, check_tempo, ticks_of
from desk import check, wait_until
from run_test import choose_rule


def body(d):
    d.start_all(jack_period=256)
    d.start_program()
    wait_until(lambda: desk.CLOCK_PORT in d.jack_ports(), timeout=20, what="the program's clock port")
    check(d.program_messages() == [], f"the program reported missing parts: {d.program_messages()}")
    peer = ClockPeer(d.env["JACK_DEFAULT_SERVER"])
    try:
        choose_rule(d, "any neighbors")
        time.sleep(2)
        check_tempo(d, ticks_of(peer.events("clock")), OWN_BPM, "the clock port before a run")
        check(peer.events("notes") == [], "notes went out before the run")
        check_own_run(d, peer)
    finally:
        peer.close(d.artifacts)


if __name__ == "__main__":
    desk.run_test(body)
