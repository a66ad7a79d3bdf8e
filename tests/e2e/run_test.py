# SPDX-FileCopyrightText: 2026 The Zandrel developers
# SPDX-License-Identifier: GPL-3.0-or-later

"""A run under the rule "any neighbors", which makes every cell live from
the first generation on: the interval 5 samples columns 0, 5, ..., 45, so
each of the 40 generations sounds the same chord 35, 40, ..., 80. It is
heard as that chord struck every 200 ms, 40 times, and then no more."""

import os
import time

import numpy as np

import desk
import sound
import window
from desk import check, hexes, log

CHORD = [f"90 {note:02X} 32" for note in range(35, 81, 5)]

# Every generation strikes the same chord, one pause after the last.
PAUSE = 0.2
# How like the first chord's attack a strike must be to be that chord struck
# again: the chords of a run come to 0.5 and more, also where a dropout of
# the server cut into them, and what rings on between them to about 0.4.
LIKENESS = 0.43
# How far from a whole number of pauses two strikes may lie. A generation
# may have been hidden by a dropout that overlaps its attack, from SLACK_DUE
# before it is due to ATTACK after.
SLACK = 0.06
SLACK_DUE, ATTACK = 0.01, 0.025


def generations_heard(recording, sent):
    """The times at which the recording strikes the run's chord, one per
    generation, with how many of them were lost in a dropout of the audio
    server, and how many dropouts it has.

    The chords heard lie a whole number of pauses apart, and a generation
    due between two of them must lie where the server played silence
    instead of the program's sound; so may the ones due after the last
    chord heard, while fewer than the `sent` chords of the MIDI output are
    accounted for. A chord struck between generations, or one after the
    last, fails."""
    found = [t for t, likeness in sound.strikes(recording) if likeness >= LIKENESS]
    server_dropouts = [(start / desk.SAMPLE_RATE, end / desk.SAMPLE_RATE)
                       for start, end in sound.dropouts(recording)]
    check(len(found) >= 2, f"the run's chord is not heard again: {found}")

    def in_dropout(due):
        return any(start < due + ATTACK and end > due - SLACK_DUE for start, end in server_dropouts)

    heard, lost = [found[0]], 0
    for earlier, later in zip(found, found[1:]):
        pauses = round((later - earlier) / PAUSE)
        check(pauses >= 1 and abs(later - earlier - pauses * PAUSE) <= SLACK,
              f"chords struck {1000 * (later - earlier):.0f} ms apart at {earlier:.2f} s")
        for j in range(1, pauses):
            due = earlier + j * (later - earlier) / pauses
            check(in_dropout(due), f"the generation due at {due:.2f} s is not heard")
            heard.append(due)
            lost += 1
        heard.append(later)
    while len(heard) < sent and in_dropout(heard[-1] + PAUSE):
        heard.append(heard[-1] + PAUSE)
        lost += 1
    return np.array(heard), lost, len(server_dropouts)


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

    heard, lost, dropouts = generations_heard(recording, len(chords))
    every = np.diff(heard).mean() * 1000
    log(f"audio: {len(heard)} generations heard, every {every:.1f} ms ({lost} of them inside the server's "
        f"dropouts, {dropouts} dropouts); the last at {heard[-1]:.2f} s of "
        f"{len(recording) / desk.SAMPLE_RATE:.2f} s")
    check(len(heard) == 40, f"{len(heard)} generations heard, expected 40: {np.round(heard, 3).tolist()}")
    check(len(recording) / desk.SAMPLE_RATE - heard[-1] >= 1.5, "the recording does not go on past the last chord")
    tail = recording[int((heard[-1] + 0.3) * desk.SAMPLE_RATE):]
    check(sound.level_db(tail) > sound.SILENCE_DB, "the last chord does not ring on after the run")

    desk.check_channel_one_only(events)


if __name__ == "__main__":
    desk.run_test(body)
