# SPDX-FileCopyrightText: 2026 The Zandrel developers
# SPDX-License-Identifier: GPL-3.0-or-later

"""Ableton Link for the tests and the bench: a network namespace of their
own, LinkHut (Debian's ableton-link-utils) as the other peer, driven by its
keys through a terminal, and where the program's generations fall against
LinkHut's click, both heard on one JACK server.

Link finds its peers by multicast on every interface, so nothing with Link
on runs outside a network namespace whose only interface is loopback, with
multicast on it: own_network() runs the script again in one, or skips."""

import os
import pty
import re
import select
import socket
import subprocess
import sys
import threading
import time

import desk
from desk import check, wait_until

_INSIDE = "ZANDREL_OWN_NETWORK"
# Loopback up, with multicast and a route for it, then the script again.
_SETUP = 'ip link set lo up multicast on && ip route add 224.0.0.0/4 dev lo && exec "$0" "$@"'


def own_network():
    """Returns inside a network namespace of this script's own, whose only
    interface is loopback; else runs the script again in one (root's
    `unshare -n`, or `unshare -rn` where that is not allowed) and ends with
    its exit code. Without one the script skips, saying why."""
    if os.environ.get(_INSIDE) == "1":
        others = [name for _, name in socket.if_nameindex() if name != "lo"]
        check(not others, f"the network namespace has interfaces besides loopback: {others}")
        return
    desk.need_tools("unshare", "ip")
    reasons = []
    for unshare in (["unshare", "-n"], ["unshare", "-rn"]):
        tried = subprocess.run([*unshare, "sh", "-c", _SETUP.replace('exec "$0" "$@"', "true")],
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=20)
        if tried.returncode == 0:
            sys.stdout.flush()
            os.execvpe(unshare[0], [*unshare, "sh", "-c", _SETUP, sys.executable, *sys.argv],
                       dict(os.environ, **{_INSIDE: "1"}))
        reasons.append(f"{' '.join(unshare)}: {tried.stderr.decode(errors='replace').strip()}")
    desk.skipped("no network namespace of its own: " + "; ".join(reasons))


class LinkHut:
    """LinkHut on the desk's JACK server, in a terminal of its own; its
    state line read as it redraws it."""

    _STATE = re.compile(r"(yes|no)\s*\|\s*(\d+)\s*\|\s*[\d.]+\s*\|\s*\w+\s*\[(\w+)\]\s*\|\s*([\d.]+)\s*\|")

    def __init__(self, d):
        desk.need_tools("LinkHut")
        controller, terminal = pty.openpty()
        self.fd = controller
        self.process = subprocess.Popen(["LinkHut"], env=d.env, stdin=terminal, stdout=terminal,
                                        stderr=terminal, preexec_fn=desk._die_with_parent, close_fds=True)
        os.close(terminal)
        self.text = ""
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()
        wait_until(self.state, timeout=15, what="LinkHut's state line")

    def _read(self):
        while True:
            ready, _, _ = select.select([self.fd], [], [], 0.2)
            if ready:
                try:
                    data = os.read(self.fd, 65536)
                except OSError:
                    return
                if not data:
                    return
                with self.lock:
                    # Only the last few lines matter; it redraws every 10 ms.
                    self.text = (self.text + data.decode(errors="replace"))[-4000:]

    def state(self):
        """(enabled, peers, playing, tempo) as it shows them last, or None."""
        with self.lock:
            found = self._STATE.findall(self.text)
        if not found:
            return None
        enabled, peers, playing, tempo = found[-1]
        return enabled == "yes", int(peers), playing == "playing", float(tempo)

    def press(self, keys):
        for key in keys:
            os.write(self.fd, key.encode())
            time.sleep(0.02)

    def wait_for(self, what, predicate, timeout=10):
        return wait_until(lambda: (s := self.state()) and predicate(*s), timeout=timeout, what=f"LinkHut {what}")

    def close(self):
        if self.process.poll() is None:
            self.press("q")
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=5)
        os.close(self.fd)


class TrackRecorder:
    """JACK output ports (LinkHut's click, the program's sound) on inputs of
    the test's own, one track each, each cycle's samples kept with the frame
    it began at; and the note-ons of a MIDI port (the program's), at their
    frames on the same clock, the server's."""

    def __init__(self, d, tracks, midi):
        import jack
        self.client = jack.Client("e2e-tracks", servername=d.env["JACK_DEFAULT_SERVER"], no_start_server=True)
        self.inputs = {name: self.client.inports.register(name) for name in tracks}
        self.midi = self.client.midi_inports.register("midi")
        self.cycles = []
        self.note_ons = []
        self.client.set_process_callback(self._cycle)
        self.client.activate()
        for name, port in tracks.items():
            self.client.connect(port, self.inputs[name])
        self.client.connect(midi, self.midi)

    def _cycle(self, frames):
        start = self.client.last_frame_time
        self.cycles.append((start, {name: port.get_array().copy() for name, port in self.inputs.items()}))
        for offset, data in self.midi.incoming_midi_events():
            data = bytes(data)
            if len(data) == 3 and data[0] & 0xF0 == 0x90 and data[2] > 0:
                self.note_ons.append(start + offset)

    def generations(self, after=0):
        """The frame of each chord's first note-on after the first `after`
        note-ons: a new chord after a gap of more than 80 ms."""
        found = []
        for frame in list(self.note_ons)[after:]:
            if not found or frame - found[-1][-1] > 0.08 * desk.JACK_RATE:
                found.append([frame])
            else:
                found[-1].append(frame)
        return [chord[0] for chord in found]

    def now(self):
        return self.client.frame_time

    def onsets(self, track, since_frame=0, threshold=0.05, silence=0.05):
        """The frames at which the track's sound begins: a sample above
        threshold after at least `silence` seconds below it."""
        gap = int(silence * desk.JACK_RATE)
        found, last = [], None
        for start, samples in list(self.cycles):
            if start < since_frame:
                continue
            if last is None:
                last = start - gap
            for i in (abs(samples[track]) > threshold).nonzero()[0]:
                frame = start + int(i)
                if frame - last >= gap:
                    found.append(frame)
                last = frame
        return found

    def close(self):
        if self.client is not None:
            self.client.deactivate()
            self.client.close()
            self.client = None


def phases_ms(generation_frames, click_frames, tempo, per_beat=4):
    """Each generation's distance to the nearest sixteenth of the session
    (with per_beat 1, the nearest beat), in ms, the session's beats taken
    from LinkHut's clicks (one a beat)."""
    import numpy as np
    beat = desk.JACK_RATE * 60.0 / tempo
    clicks = np.asarray(click_frames, dtype=float)
    check(len(clicks) >= 2, f"only {len(clicks)} of LinkHut's clicks heard")
    # The clicks' own grid: their median phase on the beat.
    origin = clicks[0] + np.median(np.remainder(clicks - clicks[0] + beat / 2, beat) - beat / 2)
    sixteenth = beat / per_beat
    offsets = np.remainder(np.asarray(generation_frames, dtype=float) - origin + sixteenth / 2, sixteenth)
    return (offsets - sixteenth / 2) * 1000.0 / desk.JACK_RATE


def start_beside_hut(d, jack_name, audio_ports):
    """Starts JACK (named jack_name: in a network namespace a display's
    number may be another run's, whose server would then have this one's
    name), LinkHut on and playing, and the program with --link once
    LinkHut's session has run long enough to be the one kept; returns
    LinkHut and a recorder of its click and the program's sound (the first
    of audio_ports)."""
    d.start_display()
    d.hide_sound_cards()
    d.jack_name = jack_name
    d.start_jack()
    hut = LinkHut(d)
    try:
        hut.press("a ")
        hut.wait_for("on and playing", lambda enabled, peers, playing, tempo: enabled and playing)
        # Of two sessions that meet, Link keeps the one that has run longer,
        # by half a second or more; within that, either.
        time.sleep(1.5)
        d.start_program(args=["--link"])
        wait_until(lambda: set(audio_ports) <= set(d.jack_ports()), timeout=20, what="the program's audio on JACK")
        return hut, TrackRecorder(d, {"click": "LinkHut:out_1", "program": audio_ports[0]}, desk.OUTPUT_PORT)
    except BaseException:
        hut.close()
        raise
