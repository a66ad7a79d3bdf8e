# SPDX-FileCopyrightText: 2026 The Zandrel developers
# SPDX-License-Identifier: GPL-3.0-or-later

"""PipeWire, with its session manager and its PulseAudio server, stopped and
started again under the running program, as a restart of the user's
PipeWire does: the program says once that the sound went and once that it
came back, plays through a PipeWire stream of its own again, and is heard."""

import signal
import time

import desk
import servers
from desk import check, log, wait_until
from pipewire_test import program_nodes, start_pipewire, start_pipewire_servers


def start_pipewire_again(d):
    """PipeWire, WirePlumber and PipeWire's PulseAudio server on the bus that
    stayed, with the null sink again; answers when the sink is the default,
    which is when a stream can play."""
    start_pipewire_servers(d)
    return time.monotonic()


def body(d):
    d.start_display()
    start_pipewire(d)
    d.start_recording()
    d.start_jack()
    d.start_program()
    check(d.program_messages() == [], f"the program said {d.program_messages()}")
    wait_until(lambda: program_nodes(d), timeout=10, what="the program's stream in PipeWire")
    servers.heard_key(d, 60, "at start")

    for label in ("parec", "pipewire-pulse", "wireplumber", "pipewire"):
        servers.stop(d, label, signal.SIGTERM, 10)
    servers.wait_said(d, servers.lost_line("PipeWire"))
    time.sleep(0.5)

    ready = start_pipewire_again(d)
    servers.wait_said(d, servers.back_line("PipeWire"))
    said = time.monotonic()
    log(f"sound back {1000 * (said - ready):.0f} ms after the default sink was set")
    check(said - ready <= 1.0, f"the sound came back {said - ready:.2f} s after the server was ready")
    nodes = wait_until(lambda: program_nodes(d), timeout=10, what="the program's stream in PipeWire again")
    check(len(nodes) == 1, f"the program has {len(nodes)} playback streams in PipeWire")
    check(nodes[0][0].get("client.api") != "pipewire-pulse", "the program came back through PulseAudio")
    d.start_recording()
    time.sleep(2.5)  # the null sink's silence rendered ahead before the recording asked for less
    servers.heard_key(d, 64, "after the restart")

    said = d.program_messages()
    check(said == [servers.lost_line("PipeWire"), servers.back_line("PipeWire")], f"the program said {said}")


if __name__ == "__main__":
    desk.run_test(body)
