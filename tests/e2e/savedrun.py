# SPDX-FileCopyrightText: 2026 The Zandrel developers
# SPDX-License-Identifier: GPL-3.0-or-later

"""A saved run as an independent reader and a listener find it: the MIDI
file read with mido (Debian python3-mido), and its rendering by the
fluidsynth command line measured with sound.py.

    savedrun.py events FILE.mid
        prints the file's header facts, then one line per channel event:
        "TICK note_on|note_off|program_change CHANNEL NUMBER VELOCITY"
    savedrun.py heard FILE.wav START END
        prints "strike SECONDS" for every strike of the rendering's first
        chord, then "pitch NOTE" for the pitch heard from START to END seconds

Tests in C++ and in Python read the same lines, so that each reads the file
one way only."""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

# The strike of a chord struck again while the one before rings on: as in
# run_test, a likeness of 0.43 and more.
LIKENESS = 0.43


def read(path):
    """The file's facts and channel events as mido reads them: a dict with
    type, ticks_per_beat, tracks, name, tempos [(tick, tempo)], end (the tick
    of the last track's end), and events [(tick, kind, channel, number,
    velocity)], ticks counted from the start of the file."""
    import mido
    midi = mido.MidiFile(path)
    facts = {"type": midi.type, "ticks_per_beat": midi.ticks_per_beat, "tracks": len(midi.tracks),
             "name": midi.tracks[0].name if midi.tracks else "", "tempos": [], "events": [], "end": None}
    for track in midi.tracks:
        tick = 0
        for message in track:
            tick += message.time
            if message.type == "set_tempo":
                facts["tempos"].append((tick, message.tempo))
            elif message.type == "end_of_track":
                facts["end"] = max(facts["end"] or 0, tick)
            elif message.type in ("note_on", "note_off"):
                facts["events"].append((tick, message.type, message.channel, message.note, message.velocity))
            elif message.type == "program_change":
                facts["events"].append((tick, message.type, message.channel, message.program, 0))
            elif not message.is_meta:
                facts["events"].append((tick, message.type, getattr(message, "channel", -1), -1, -1))
    return facts


def render(path, soundfont, wav, rate=48000):
    """Renders a MIDI file to a WAV file with the fluidsynth command line."""
    subprocess.run(["fluidsynth", "-ni", "-F", wav, "-r", str(rate), soundfont, path], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=120)


def read_rendering(wav):
    """The rendering as mono samples in -1..1 at its own rate."""
    import wave
    import numpy as np
    with wave.open(wav, "rb") as f:
        channels, width, rate = f.getnchannels(), f.getsampwidth(), f.getframerate()
        data = f.readframes(f.getnframes())
    kinds = {2: "<i2", 4: "<f4"}
    samples = np.frombuffer(data, dtype=kinds[width]).astype(np.float64)
    if width == 2:
        samples /= 32768.0
    return samples.reshape(-1, channels).mean(axis=1), rate


def heard(wav, start, end):
    """The strikes of the first chord and the pitch from start to end."""
    import sound
    samples, rate = read_rendering(wav)
    if rate != sound.SAMPLE_RATE:
        raise SystemExit(f"rendered at {rate} Hz, expected {sound.SAMPLE_RATE}")
    strikes = [t for t, likeness in sound.strikes(samples) if likeness >= LIKENESS]
    pitch = sound.pitch_note(samples[int(start * rate):int(end * rate)])
    return strikes, pitch


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "events":
        facts = read(sys.argv[2])
        for key in ("type", "ticks_per_beat", "tracks", "name", "end"):
            print(key, facts[key])
        for tick, tempo in facts["tempos"]:
            print("tempo", tick, tempo)
        for event in facts["events"]:
            print(*event)
    elif len(sys.argv) == 5 and sys.argv[1] == "heard":
        strikes, pitch = heard(sys.argv[2], float(sys.argv[3]), float(sys.argv[4]))
        for t in strikes:
            print(f"strike {t:.4f}")
        print("pitch", "none" if pitch is None else f"{pitch:.3f}")
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main()
