# SPDX-FileCopyrightText: 2026 The Zandrel developers
# SPDX-License-Identifier: GPL-3.0-or-later

"""PipeWire, with its session manager and its PulseAudio server, stopped and
started again under the running program, as a restart of the user's
PipeWire does: the program says once that the sound went and once that it
came back, plays through a PipeWire stream of its own again, and is heard
within a second of the server being ready, while keys are played all
along."""

import signal
import threading
import time

import desk
import servers
import window
from desk import check, log, wait_until
from pipewire_test import program_nodes, start_pipewire, start_pipewire_servers


def keep_playing(d, note, stop):
    """Clicks a key again and again until stop is set, as a player who goes
    on while the sound is away."""
    while not stop.wait(0.25):
        d.click_key(*window.key_point(note))


def body(d):
    d.start_display()
    start_pipewire(d)
    d.start_recording()
    d.start_jack()
    d.start_program()
    check(d.program_messages() == [], f"the program said {d.program_messages()}")
    wait_until(lambda: program_nodes(d), timeout=10, what="the program's stream in PipeWire")
    servers.heard_key(d, 60, "at start")

    stop = threading.Event()
    player = threading.Thread(target=keep_playing, args=(d, 67, stop))
    player.start()
    try:
        for label in ("parec", "pipewire-pulse", "wireplumber", "pipewire"):
            servers.stop(d, label, signal.SIGTERM, 10)
        servers.wait_said(d, servers.lost_line("PipeWire"))
        time.sleep(0.5)
        _, back = start_pipewire_servers(d, record=True)
        ready = time.monotonic()
        heard = d.recorder.first_sound(back)
    finally:
        stop.set()
        player.join()
    # The recording starts once the sink is there: a sound heard in its
    # first piece may have come back earlier still.
    recorded = d.recorder.pieces[0][0]
    log(f"sound heard {1000 * (heard - back):.0f} ms after PipeWire's socket appeared (recorded from "
        f"{1000 * (recorded - back):.0f} ms), {1000 * (heard - ready):.0f} ms after the default sink was set")
    check(heard - back <= 1.0, f"the sound came back {heard - back:.2f} s after the server")
    servers.wait_said(d, servers.back_line("PipeWire"))
    nodes = wait_until(lambda: program_nodes(d), timeout=10, what="the program's stream in PipeWire again")
    check(len(nodes) == 1, f"the program has {len(nodes)} playback streams in PipeWire")
    check(nodes[0][0].get("client.api") != "pipewire-pulse", "the program came back through PulseAudio")
    servers.heard_key(d, 64, "after the restart")

    said = d.program_messages()
    check(said == [servers.lost_line("PipeWire"), servers.back_line("PipeWire")], f"the program said {said}")


if __name__ == "__main__":
    desk.run_test(body)
