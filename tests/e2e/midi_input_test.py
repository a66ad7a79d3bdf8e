# SPDX-FileCopyrightText: 2026 The Zandrel developers
# SPDX-License-Identifier: GPL-3.0-or-later

"""The MIDI input port, played by a real JACK client: its note-ons and
note-offs, from any channel, are heard and go out on the output port on
channel 1 with the velocity it was sent with, and what the input does not
play (other controllers, key pressure, programs beyond the list, system
messages) goes out nowhere. Then a flood, of random bytes and of 10,000
note-ons a second with their note-offs: meanwhile a click on a key still
sounds at once; afterwards no note is left sounding and no pedal down, and
only channel 1 messages of the kinds the input plays ever went out.
(controller_test.py plays the controllers, the bend and the program
buttons.)"""

import collections
import os
import random
import threading
import time

import desk
import sound
import window
from desk import Skip, check, hexes, log, wait_until

INPUT_PORT = f"{desk.PORT_NAME} input:{desk.PORT_NAME} input"
CHURCH_ORGAN = 19
FLOOD_SECONDS = 3.0
NOTES_PER_SECOND = 10000
SILENT_WITHIN = 20  # seconds after the last note-off


class Peer:
    """Two JACK clients beside the program: a player with one MIDI output
    port on the program's input, and a listener with one MIDI input port on
    its output (two clients, since a client on both ends would close a loop
    in JACK's graph). Each cycle the player writes what is queued (one event
    a packet, raw bytes as given) and what the flood, if one runs, makes for
    the cycle; the listener keeps every event the program sent. At the rate
    of a flood it hears what jack_midi_dump, whose own queue is small, would
    partly lose."""

    def __init__(self, server):
        try:
            import jack
        except ImportError:
            raise Skip("no JACK client for Python (Debian package python3-jack-client)")
        self.jack = jack
        self.queue = collections.deque()
        self.flood = None
        self.cycles = 0
        self.unwritten = 0
        self.received = []  # (frame, bytes), in order
        self.lock = threading.Lock()
        self.listener = jack.Client("e2e-listener", servername=server, no_start_server=True)
        self.inp = self.listener.midi_inports.register("in")
        # The clock port too: what it sends is kept apart.
        self.clock = self.listener.midi_inports.register("clock")
        self.clocked = []
        self.listener.set_process_callback(self._listen)
        self.player = jack.Client("e2e-player", servername=server, no_start_server=True)
        self.out = self.player.midi_outports.register("out")
        self.player.set_process_callback(self._play)
        self.listener.activate()
        self.player.activate()
        self.listener.connect(f"{desk.PORT_NAME}:{desk.PORT_NAME}", self.inp)
        self.listener.connect(desk.CLOCK_PORT, self.clock)
        self.player.connect(self.out, INPUT_PORT)

    def _listen(self, frames):
        # Kept raw: the callback must be done well within its cycle, also on
        # a busy machine, or the events of the cycle are lost to it.
        start = self.listener.last_frame_time
        heard = [(start + offset, bytes(data)) for offset, data in self.inp.incoming_midi_events()]
        clocked = [bytes(data) for _, data in self.clock.incoming_midi_events()]
        with self.lock:
            self.received.extend(heard)
            self.clocked.extend(clocked)

    def _play(self, frames):
        self.out.clear_buffer()
        with self.lock:
            events = self.flood(frames) if self.flood else []
            while self.queue and len(events) < 256:
                events.append((frames - 1, self.queue.popleft()))
        for offset, data in sorted(events, key=lambda e: e[0]):
            try:
                self.out.write_midi_event(offset, data)
            except self.jack.JackError:
                self.unwritten += 1
        self.cycles += 1

    def heard(self, since=0):
        with self.lock:
            raw = self.received[since:]
        return [desk.MidiEvent(frame, data) for frame, data in raw]

    def count(self):
        with self.lock:
            return len(self.received)

    def has_heard(self, data, since):
        with self.lock:
            return any(d == data for _, d in self.received[since:])

    def heard_last(self, data):
        """Whether the last events the program sent are exactly data."""
        with self.lock:
            return [d for _, d in self.received[-len(data):]] == data

    def send(self, *events):
        with self.lock:
            self.queue.extend(bytes(e) for e in events)

    def wait_sent(self, timeout=5):
        wait_until(lambda: not self.queue, timeout=timeout, what="the peer to send its queue")
        cycle = self.cycles
        wait_until(lambda: self.cycles > cycle + 1, timeout=timeout, what="the peer's next cycle")

    def run_flood(self, make, seconds):
        with self.lock:
            self.flood = make
        time.sleep(seconds)
        with self.lock:
            self.flood = None

    def close(self, artifacts):
        for client in (self.player, self.listener):
            client.deactivate()
            client.close()
        with open(os.path.join(artifacts, "peer-heard.txt"), "w") as f:
            f.writelines(f"{event}\n" for event in self.heard())


def random_bytes(rng):
    """Events of 1 to 8 random bytes, 200 a cycle. Start and Continue come as
    clock ticks instead: ticks stand among the bytes, inside messages too,
    while no run starts, which would end the flood's notes itself."""
    def make(frames):
        return [(rng.randrange(frames), bytes(0xF8 if b in (0xFA, 0xFB) else b
                                              for b in (rng.randrange(256) for _ in range(rng.randint(1, 8)))))
                for _ in range(200)]
    return make


def note_flood(rng):
    """NOTES_PER_SECOND note-ons on random notes, channels and velocities
    (never 50, the window's, so that a click stands out), each ended by its
    note-off in the next cycle."""
    due = 0.0
    owed = []

    def make(frames):
        nonlocal due, owed
        events = [(0, bytes([0x80 | channel, note, 0])) for channel, note in owed]
        due += NOTES_PER_SECOND * frames / desk.JACK_RATE
        owed = [(rng.randrange(16), rng.randrange(128)) for _ in range(int(due))]
        due -= int(due)
        for channel, note in owed:
            events.append((rng.randrange(1, frames), bytes([0x90 | channel, note, rng.choice(VELOCITIES)])))
        make.sent += len(owed)
        return events
    make.sent = 0
    return make


VELOCITIES = [v for v in range(1, 128) if v != 50]


def last_word(events):
    """The notes the output port left sounding, and the pedals it left down."""
    sounding = {}
    pedals = {}
    for e in events:
        kind = e.status & 0xF0
        if kind == 0x90 and len(e.data) == 3:
            sounding[e.data[1]] = e.data[2] > 0
        elif kind == 0x80 and len(e.data) == 3:
            sounding[e.data[1]] = False
        elif kind == 0xB0 and len(e.data) == 3 and e.data[1] in (64, 66):
            pedals[e.data[1]] = e.data[2] >= 64
        elif kind == 0xB0 and len(e.data) == 3 and e.data[1] == 121:
            pedals = {}
    return sorted(note for note, on in sounding.items() if on) + [f"pedal {p}" for p, down in pedals.items() if down]


def check_played_kinds(events, what):
    kinds = {e.status & 0xF0 for e in events}
    check(kinds <= PLAYED_KINDS, f"the {what} made the program send other kinds: {sorted(kinds)}")
    controllers = {e.data[1] for e in events if e.status == 0xB0}
    check(controllers <= PLAYED_CONTROLLERS,
          f"the {what} made the program send controllers {sorted(controllers - PLAYED_CONTROLLERS)}")
    programs = {e.data[1] for e in events if e.status == 0xC0}
    check(programs <= LIST_PROGRAMS, f"the {what} sent programs {sorted(programs - LIST_PROGRAMS)}")


def heard(d, start, end):
    samples = d.recorder.between(start, end)
    return sound.level_db(samples), sound.pitch_note(samples)


# The controllers the input plays, and the programs of the list's entries.
PLAYED_CONTROLLERS = {1, 6, 7, 10, 11, 38, 64, 66, 67, 100, 101, 120, 121, 123}
PLAYED_KINDS = {0x80, 0x90, 0xB0, 0xC0, 0xD0, 0xE0}
LIST_PROGRAMS = set(range(96)) | set(range(120, 128))


def played_notes(d, peer):
    # Each note comes in on another channel; what is sent between them that
    # the input does not play must not go out. Note 90 lies beyond the
    # keyboard.
    for note, status, velocity in [(60, 0x94, 100), (90, 0x9F, 70)]:
        before = len(d.midi())
        peer.send([0xB4, 91, 100], [0xC4, 110], [0xF2, 1, 2], [0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7], [0xF8],
                    [status, 0xF8, note, velocity], [0xB4, 0, 1], [0xA4, note, 20], [0xB4, 124, 0])
        sent = time.monotonic()
        events = d.midi_after(before + 1)[before:]
        check(hexes(events) == [f"90 {note:02X} {velocity:02X}"],
              f"note {note} from the input went out as {hexes(events)}")
        level, pitch = heard(d, sent + 0.1, sent + 0.6)
        log(f"input note {note}: level {level:.1f} dBFS, pitch {pitch if pitch is None else round(pitch, 2)}")
        check(level > sound.AUDIBLE_DB, f"input note {note} is not heard: {level:.1f} dBFS")
        check(pitch is not None and abs(pitch - note) < 0.5, f"input note {note} sounds at note {pitch}")
        # The note-off comes as a note-on with velocity 0, in running status.
        peer.send([status, note, 0, note + 1])
        events = d.midi_after(before + 2)[before:]
        time.sleep(0.3)
        check(hexes(d.midi()[before:]) == [f"90 {note:02X} {velocity:02X}", f"80 {note:02X} 40"],
              f"the note-off of {note} went out as {hexes(events)}")


def flood(d, peer, make, what):
    before = peer.count()
    flooding = threading.Thread(target=peer.run_flood, args=(make, FLOOD_SECONDS))
    flooding.start()
    try:
        # Meanwhile the window answers: a click sounds, and at the window's
        # velocity, which the input's notes leave alone.
        time.sleep(FLOOD_SECONDS / 3)
        note = 72
        clicked_at = peer.count()
        d.click_key(*window.key_point(note))
        wait_until(lambda: peer.has_heard(bytes([0x90, note, 50]), clicked_at), timeout=10,
                   what=f"the key clicked during the {what} to go out")
        log(f"{what}: a click went out {peer.count() - clicked_at} messages after it was made")
    finally:
        flooding.join()
    # A SysEx that the flood began but never ended would take what follows as
    # its continuation (RtMidi's JACK side, until an event ends with F7). The
    # random bytes may have left a pedal down, the volume low and another
    # instrument in the list: the controllers are reset, the volume and the
    # organ chosen again, before every note is ended.
    peer.send([0xF7], [0xB0, 121, 0], [0xB0, 7, 100], [0xC0, CHURCH_ORGAN], *[[0x80, n, 0] for n in range(128)])
    peer.wait_sent()
    ended = time.monotonic()
    # Those note-offs go out last and in order, after everything before them.
    last = [bytes([0x80, n, 0]) for n in range(128)]
    wait_until(lambda: peer.heard_last(last), timeout=60, what=f"the note-offs after the {what} to go out")
    events = peer.heard(before)
    log(f"{what}: {len(events)} messages out, {peer.unwritten} events the peer could not write")
    # The clock port sends its ticks and passes on the input's clock; nothing
    # else of the input reaches it. Neither flood sends Start or Continue, so
    # no run starts and the port sends neither.
    with peer.lock:
        clocked = set(peer.clocked)
    check(clocked <= {bytes([b]) for b in (0xF8, 0xFC)}, f"the {what} made the clock port send {clocked}")
    desk.check_channel_one_only(events)
    check_played_kinds(events, what)
    check(last_word(events) == [], f"after the {what} notes are left sounding: {last_word(events)}")
    settled = time.monotonic()
    log(f"{what}: the last note-off went out {settled - ended:.1f} s after it was sent")
    # A dense cluster's reverberation dies away within about 3 s. The random
    # programs may have left low keys on a pad, whose release rings on to
    # the last bit some 8 s more (FluidR3's halo and bowed pads on keys 6
    # and 12); a note left sounding on the organ never falls silent.
    for after in (3.0 + step / 2 for step in range(2 * (SILENT_WITHIN - 3))):
        peak = sound.peak_db(d.recorder.between(settled + after, settled + after + 0.5))
        if peak < sound.SILENCE_DB:
            break
    log(f"after the {what}: peak {peak:.1f} dBFS {after:.1f} s after the last note-off")
    check(peak < sound.SILENCE_DB, f"not silent {SILENT_WITHIN} s after the {what}: peak {peak:.1f}")
    return events


def body(d):
    d.start_all()
    d.start_program()
    wait_until(lambda: INPUT_PORT in d.jack_ports() and desk.CLOCK_PORT in d.jack_ports(), timeout=20,
               what="the program's MIDI input and clock ports")
    check(d.program_messages() == [], f"the program reported missing parts: {d.program_messages()}")
    peer = Peer(d.env["JACK_DEFAULT_SERVER"])
    try:
        played_notes(d, peer)
        # The organ holds every note that nothing ends.
        d.pick("ComboBoxPatch", CHURCH_ORGAN, entries=104, shown=21)
        d.midi_settled()
        rng = random.Random(20261220)
        flood(d, peer, random_bytes(rng), "flood of random bytes")
        notes = note_flood(rng)
        events = flood(d, peer, notes, "flood of notes")
        ons = len(desk.note_ons(events)) - 1  # the click's
        log(f"flood of notes: {ons} note-ons went out of {notes.sent} sent")
        check(ons > notes.sent / 10, f"only {ons} note-ons of the flood were played")
        check(d.app.poll() is None, "the program ended during the flood")
        desk.check_channel_one_only(d.midi())
    finally:
        peer.close(d.artifacts)


if __name__ == "__main__":
    desk.run_test(body)
