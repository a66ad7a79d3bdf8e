"""A run under the rule "any neighbors", which makes every cell live from
the first generation on: the interval 5 samples columns 0, 5, ..., 45, so
each of the 40 generations sounds the same chord 35, 40, ..., 80. It is
heard as one onset about every 200 ms, 40 of them, and then no more."""

import os
import time

import numpy as np

import desk
import sound
import window
from desk import check, hexes, log

CHORD = [f"90 {note:02X} 32" for note in range(35, 81, 5)]


def choose_rule(d, text):
    d.click(*window.edit_field("ComboBoxNeighbors"))
    d.key("ctrl+a")
    d.type(text)


def body(d):
    d.start_all()
    d.start_program()
    choose_rule(d, "any neighbors")
    time.sleep(0.3)
    check(d.midi() == [], f"choosing a rule sent {hexes(d.midi())}")

    pressed = time.monotonic()
    d.click(*window.centre("ButtonRun"))
    events = d.wait_for_run(pressed)
    ended = time.monotonic()
    # From a moment of silence before the press; the chords ring on after
    # the run, and two seconds more show that no new one begins.
    recording = d.recorder.between(pressed - 0.5, ended + 2.0)
    sound.save_wav(os.path.join(d.artifacts, "run.wav"), recording)

    chords = desk.chords(events)
    check(len(chords) == 40, f"{len(chords)} chords went out, expected 40")
    for i, chord in enumerate(chords, start=1):
        check(hexes(chord) == CHORD, f"generation {i} sent {hexes(chord)}, expected {CHORD}")
    midi_gaps = np.diff([c[0].seconds for c in chords]) * 1000
    log(f"MIDI: chord every {midi_gaps.mean():.1f} ms (from {midi_gaps.min():.0f} to {midi_gaps.max():.0f})")

    samples, dropouts = sound.conceal_dropouts(recording)
    heard = sound.onsets(samples, masked=sound.dropouts(recording))
    gaps = np.diff(heard) * 1000
    log(f"audio: {len(heard)} onsets, every {gaps.mean():.1f} ms (from {gaps.min():.0f} to {gaps.max():.0f}), "
        f"{dropouts} dropouts bridged; the last at {heard[-1]:.2f} s of {len(samples) / desk.SAMPLE_RATE:.2f} s")
    check(len(heard) == 40, f"{len(heard)} onsets heard, expected 40: {np.round(heard, 3).tolist()}")
    check(170 <= np.median(gaps) <= 260, f"onsets every {np.median(gaps):.0f} ms, not about 200")
    check(gaps.min() >= 120 and gaps.max() <= 350, f"onset gaps from {gaps.min():.0f} to {gaps.max():.0f} ms")
    check(len(samples) / desk.SAMPLE_RATE - heard[-1] >= 1.5, "the recording does not go on past the last onset")
    tail = samples[int((heard[-1] + 0.3) * desk.SAMPLE_RATE):]
    check(sound.level_db(tail) > sound.SILENCE_DB, "the last chord does not ring on after the run")

    desk.check_channel_one_only(events)


if __name__ == "__main__":
    desk.run_test(body)
