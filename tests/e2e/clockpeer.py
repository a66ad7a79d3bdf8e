# SPDX-FileCopyrightText: 2026 The Zandrel developers
# SPDX-License-Identifier: GPL-3.0-or-later

"""JACK clients of the test's own beside the program's MIDI clock: a
listener on its note port and its clock port, which keeps every event with
its frame, and a player on its input that writes a clock of its own, each
byte at its frame."""

import threading

import desk
import window
from desk import Skip, check, log, wait_until

INPUT_PORT = f"{desk.PORT_NAME} input:{desk.PORT_NAME} input"
TICK, START, CONTINUE, STOP = 0xF8, 0xFA, 0xFB, 0xFC
OWN_BPM = 75


def tick_frames(bpm):
    return desk.JACK_RATE * 60 / (bpm * 24)


class ClockPeer:
    INPUT = INPUT_PORT

    def __init__(self, server, player=False):
        try:
            import jack
        except ImportError:
            raise Skip("no JACK client for Python (Debian package python3-jack-client)")
        self.lock = threading.Lock()
        self.heard = {"notes": [], "clock": []}
        self.schedule = []  # (absolute frame, bytes), in order
        self.listener = jack.Client("e2e-clock-listener", servername=server, no_start_server=True)
        self.inputs = {name: self.listener.midi_inports.register(name) for name in self.heard}
        self.listener.set_process_callback(self._listen)
        self.listener.activate()
        self.listener.connect(desk.OUTPUT_PORT, self.inputs["notes"])
        self.listener.connect(desk.CLOCK_PORT, self.inputs["clock"])
        self.player = None
        if player:
            self.player = jack.Client("e2e-clock-player", servername=server, no_start_server=True)
            self.out = self.player.midi_outports.register("out")
            self.player.set_process_callback(self._play)
            self.player.activate()
            self.player.connect(self.out, INPUT_PORT)

    def _listen(self, frames):
        start = self.listener.last_frame_time
        got = {name: [(start + offset, bytes(data)) for offset, data in port.incoming_midi_events()]
               for name, port in self.inputs.items()}
        with self.lock:
            for name, events in got.items():
                self.heard[name].extend(events)

    def _play(self, frames):
        self.out.clear_buffer()
        start = self.player.last_frame_time
        with self.lock:
            while self.schedule and self.schedule[0][0] < start + frames:
                frame, data = self.schedule.pop(0)
                self.out.write_midi_event(max(0, frame - start), data)

    def now(self):
        return self.listener.frame_time

    def play(self, events):
        """Queues (absolute frame, bytes) events, in order."""
        with self.lock:
            self.schedule.extend(events)

    def events(self, name):
        with self.lock:
            return [desk.MidiEvent(frame, data) for frame, data in self.heard[name]]

    def close(self, artifacts):
        for client in (self.player, self.listener):
            if client is not None:
                client.deactivate()
                client.close()
        for name in self.heard:
            with open(f"{artifacts}/heard-{name}.txt", "w") as f:
                f.writelines(f"{event}\n" for event in self.events(name))


def ticks_of(events):
    return [e.frame for e in events if e.data == (TICK,)]


def check_tempo(d, frames, bpm, what):
    """The ticks keep the tempo: their mean spacing within 0.2 %. A tick
    lost in a cycle that JACK says a client missed is counted as due."""
    check(len(frames) >= 20, f"{what}: only {len(frames)} ticks")
    due = tick_frames(bpm)
    spans = [round((later - earlier) / due) for earlier, later in zip(frames, frames[1:])]
    lost = sum(spans) - len(spans)
    mean = (frames[-1] - frames[0]) / sum(spans)
    log(f"{what}: {len(frames)} ticks, every {mean:.2f} frames (due {due:.2f}), {lost} lost")
    check(lost == 0 or d.missed_jack_cycles() > 0, f"{what}: {lost} ticks lost, and no cycle missed")
    check(min(spans) >= 1, f"{what}: two ticks in one")
    check(abs(mean / due - 1) <= 0.002, f"{what}: a tick every {mean:.2f} frames, due {due:.2f}")


def generations_on_ticks(d, chords, ticks, first, count, bpm, what):
    """chords are the generations, each within half a sixteenth at bpm of
    its own tick first + 6 i of ticks (frames), one for each i below count;
    one lost in a cycle that JACK says a client missed is let be."""
    sixteenth = 6 * tick_frames(bpm)
    dues = [ticks[first + 6 * i] for i in range(count)]
    found, worst = set(), 0
    for chord in chords:
        i = min(range(count), key=lambda j: abs(chord[0].frame - dues[j]))
        off = chord[0].frame - dues[i]
        check(abs(off) < sixteenth / 2 and i not in found,
              f"{what}: a generation {1000 * off / desk.JACK_RATE:.1f} ms from tick {6 * i}, or a second one there")
        found.add(i)
        worst = max(worst, abs(off))
    missing = count - len(found)
    check(len(chords) == count or (missing > 0 and d.missed_jack_cycles() > 0),
          f"{what}: {len(chords)} generations, expected {count}")
    log(f"{what}: {len(found)} generations, each on its sixth tick, the farthest "
        f"{1000 * worst / desk.JACK_RATE:.1f} ms; {missing} lost in missed cycles")


def check_own_run(d, peer):
    """A Run press at the own pace: Start on the clock port before the tick
    the first generation falls on, every sixth tick a generation, Stop when
    the last pause ends, and the ticks go on at 75 BPM throughout."""
    before = len(peer.events("clock"))
    notes_before = len(peer.events("notes"))
    d.click(*window.centre("ButtonRun"))
    wait_until(lambda: any(e.data == (STOP,) for e in peer.events("clock")[before:]), timeout=30,
               what="the run's forty generations and Stop")
    d.midi_settled(quiet=0.6)
    clock = peer.events("clock")[before:]
    starts = [i for i, e in enumerate(clock) if e.data == (START,)]
    stops = [i for i, e in enumerate(clock) if e.data == (STOP,)]
    check(len(starts) == 1 and len(stops) == 1, f"Start at {starts}, Stop at {stops}, one of each expected")
    check(clock[starts[0] + 1].data == (TICK,), "Start is followed by a tick")
    ticks = [e for e in clock if e.data == (TICK,)]
    first = ticks.index(clock[starts[0] + 1])
    check_tempo(d, [e.frame for e in ticks[first:]], OWN_BPM, "the clock port in the run")
    chords = desk.chords(peer.events("notes")[notes_before:])
    generations_on_ticks(d, chords, [e.frame for e in ticks], first, 40, OWN_BPM, "the run")
    # Stop goes before the tick the 41st generation would have fallen on.
    after_stop = clock[stops[0] + 1]
    check(after_stop.data == (TICK,) and ticks.index(after_stop) == first + 240,
          f"Stop stands before tick {ticks.index(after_stop) - first} of the run, expected 240")
    other = {e.data for e in clock} - {(TICK,), (START,), (STOP,)}
    check(not other, f"the clock port sent {other}")
