# SPDX-FileCopyrightText: 2026 The Zandrel developers
# SPDX-License-Identifier: GPL-3.0-or-later

"""The built-in synth on a PipeWire desktop: where a PipeWire server runs,
with its PulseAudio server beside it, the program plays through a PipeWire
stream of its own rather than through the PulseAudio server. A clicked key is
heard at its pitch through PipeWire; the stream goes inactive while the synth
rests and sounds again at the next click; and when the server goes away the
program says so once."""

import json
import os
import signal
import subprocess
import time

import desk
import servers
from desk import Skip, check, log, wait_until

LOST = servers.lost_line("PipeWire")


def start_pipewire(d):
    """PipeWire, its session manager and its PulseAudio server on the desk's
    runtime folders (its PulseAudio server where the desk's PulseAudio would
    be), with a private session bus, and a null sink that the recording takes
    from."""
    desk.need_tools("pipewire", "wireplumber", "pipewire-pulse", "dbus-daemon", "pw-dump", "pactl", "parec")
    try:
        desk.start_session_bus(d, "bus")
        pipewire, _ = start_pipewire_servers(d)
    except TimeoutError as error:
        raise Skip(f"PipeWire did not start: {error}")
    log("PipeWire at", d.env["PIPEWIRE_REMOTE"])
    return pipewire


def start_pipewire_servers(d, record=False):
    """PipeWire, WirePlumber and PipeWire's PulseAudio server on the session
    bus there is, with the null sink as the default, recorded from the
    moment it is there if asked; answers, once a stream can play, PipeWire's
    process and when its socket appeared (TimeoutError if it cannot)."""
    pipewire = d._start("pipewire", ["pipewire"])
    wait_until(lambda: d._alive("pipewire", pipewire) is None and os.path.exists(d.env["PIPEWIRE_REMOTE"]),
               timeout=30, step=0.01, what="PipeWire's socket")
    socket_at = time.monotonic()
    session = d._start("wireplumber", ["wireplumber"])
    pulse = d._start("pipewire-pulse", ["pipewire-pulse"])

    def pulse_ready():
        d._alive("wireplumber", session)
        d._alive("pipewire-pulse", pulse)
        return subprocess.run(["pactl", "info"], env=d.env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=5).returncode == 0
    wait_until(pulse_ready, timeout=30, step=0.1, what="PipeWire's PulseAudio server")
    d.load_sink()
    if record:
        d.start_recording()

    # The server answers before the session manager has made the metadata
    # that holds the default sink; until then setting it is "Not
    # supported".
    def default_sink_set():
        d._alive("wireplumber", session)
        subprocess.run(["pactl", "set-default-sink", desk.SINK], env=d.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=10)
        result = subprocess.run(["pactl", "get-default-sink"], env=d.env, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, timeout=10)
        return result.stdout.decode(errors="replace").strip() == desk.SINK
    wait_until(default_sink_set, timeout=30, step=0.2, what="the session manager to take the default sink")
    return pipewire, socket_at


def program_nodes(d):
    """The program's playback streams in PipeWire's graph, as pw-dump lists
    them: (client properties, node info) for each."""
    objects = json.loads(subprocess.run(["pw-dump"], env=d.env, check=True, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, timeout=10).stdout or b"[]")
    clients = {o["id"]: o["info"]["props"] for o in objects if o["type"] == "PipeWire:Interface:Client"}
    return [(clients.get(o["info"]["props"].get("client.id"), {}), o["info"])
            for o in objects if o["type"] == "PipeWire:Interface:Node"
            and o["info"]["props"].get("media.class") == "Stream/Output/Audio"
            and o["info"]["props"].get("application.name") == desk.PORT_NAME]


def body(d):
    d.start_display()
    pipewire = start_pipewire(d)
    d.start_recording()
    d.start_jack()
    d.start_program()
    check(d.program_messages() == [], f"the program reported missing outputs: {d.program_messages()}")

    # One stream of the program's, from a client of PipeWire's own protocol:
    # a stream through the PulseAudio server would come from its client.
    nodes = wait_until(lambda: program_nodes(d), timeout=10, what="the program's stream in PipeWire")
    check(len(nodes) == 1, f"the program has {len(nodes)} playback streams in PipeWire")
    client, node = nodes[0]
    log(f"stream: {node['props'].get('node.name')}, latency {node['props'].get('node.latency')}, "
        f"client api {client.get('client.api')}, protocol {client.get('pipewire.protocol')}")
    check(client.get("client.api") != "pipewire-pulse", "the program plays through PipeWire's PulseAudio server")
    check(node["props"].get("media.role") == "Music", f"the stream's role is {node['props'].get('media.role')}")

    servers.heard_key(d, 60, "through PipeWire")

    # Once the synth has rested (3 s after the last sound) its stream is no
    # longer running, and the next click wakes it.
    wait_until(lambda: program_nodes(d)[0][1]["state"] != "running", timeout=15, step=0.2,
               what="the resting synth's stream to stop running")
    servers.heard_key(d, 67, "waking the stream", quiet_first=False)

    pipewire.send_signal(signal.SIGKILL)
    pipewire.wait(timeout=10)
    wait_until(lambda: LOST in d.program_messages(), timeout=10, what="the program to tell the server went away")
    time.sleep(0.5)
    check(d.program_messages() == [LOST], f"the program said {d.program_messages()}")


if __name__ == "__main__":
    desk.run_test(body)
