# SPDX-FileCopyrightText: 2026 The Zandrel developers
# SPDX-License-Identifier: GPL-3.0-or-later

"""A run saved as sound, as a user does it in the real program: a run on the
harpsichord under "1 or 2 NEIGHBORS", whose chords change from generation to
generation, with a key played in it, heard live through the null sink. Then
a right click on the grid, "Save Run as Audio File…", a name typed into the
file dialog and Return, three times: a name without an extension (saved as
FLAC), one ending in .wav and one in .ogg. soxi reads each back as the format
its name asks for, 48 kHz stereo, 16 bits but for Vorbis, and all three as
long as the run with the same tail. Each sounds as the run did live: every
generation's 200 ms has the live recording's spectrum, and the whole is as
loud as the live sound within 1 dB."""

import os
import subprocess
import time

import numpy as np

import desk
import sound
import window
from desk import check, log
from save_test import pick_from_grid_menu, save_in_dialog, wait_for_file

HARPSICHORD = 6
RULE = "1 or 2 NEIGHBORS"
STEPS = 40
GENERATION = 0.2
RATE = desk.SAMPLE_RATE
CAPTION = "Save Run as Audio File"
SAVES = [
    # typed, written, soxi's type, bits per sample
    ("run", "run.flac", "flac", 16),
    ("run.wav", "run.wav", "wav", 16),
    ("run.ogg", "run.ogg", "vorbis", 0),
]
# What each generation's spectrum and level may differ by between the file and
# the live sound: the live synth takes a note in at the start of its next
# 10 ms block, and the window sends each chord within a few milliseconds of
# its time; Vorbis and the live recording's 16 bits add their own noise.
# A generation whose chord the file left out, its notes only ringing on,
# comes to 0.93 or less; another instrument to 0.5.
LIKENESS = 0.935
# A note struck again while its last strike still rings sums with it, in
# phase or against it as the two strikes lie apart to the sample: live the
# chord comes in where one of the synth's 64-frame blocks begins, in the file
# exactly on its step, so one partial's band can lie 10 dB apart in the same
# chord. The likeness leaves out this many bands, those that differ most.
STRUCK_AGAIN_BANDS = 2
GENERATION_DB = 2.0
LEVEL_DB = 1.0


def soxi(path, option):
    return subprocess.run(["soxi", option, path], check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=30).stdout.decode().strip()


def decode(path):
    """The file as sox decodes it: mono (both channels' mean), floats."""
    raw = subprocess.run(["sox", path, "-t", "f32", "-"], check=True, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, timeout=60).stdout
    return np.frombuffer(raw, dtype="<f4").astype(np.float64).reshape(-1, 2).mean(axis=1)


def onset(samples, level_db=-60.0):
    loud = np.flatnonzero(np.abs(samples) > 10 ** (level_db / 20))
    return int(loud[0]) if len(loud) else None


def bands(block):
    """The power of a block in bands a sixth of an octave wide, 60 Hz to
    12 kHz: the shape of its spectrum, as an ear hears it."""
    spectrum = np.abs(np.fft.rfft(block * np.hanning(len(block)))) ** 2
    freq = np.fft.rfftfreq(len(block), 1 / RATE)
    edges = 60 * 2 ** (np.arange(0, 46) / 6)
    return np.array([spectrum[(freq >= lo) & (freq < hi)].sum() for lo, hi in zip(edges[:-1], edges[1:])])


def likeness(a, b):
    """How alike two spectra are: the correlation of their bands in dB, 1
    for the same shape, but for the STRUCK_AGAIN_BANDS bands that differ
    most."""
    la, lb = 10 * np.log10(a + 1e-16), 10 * np.log10(b + 1e-16)
    keep = np.argsort(np.abs((la - la.mean()) - (lb - lb.mean())))[:len(la) - STRUCK_AGAIN_BANDS]
    la, lb = la[keep] - la[keep].mean(), lb[keep] - lb[keep].mean()
    return float(np.dot(la, lb) / np.sqrt(np.dot(la, la) * np.dot(lb, lb)))


def compare(name, heard, live, live_dropouts):
    """Compares a file's generations with the live sound's, both from their
    first sound on."""
    alike, louder, compared = [], [], 0
    for g in range(STEPS):
        a, b = g * int(GENERATION * RATE), (g + 1) * int(GENERATION * RATE)
        if any(start < b and end > a for start, end in live_dropouts):
            log(f"{name}: generation {g + 1} is left out: the live sound ran dry in it")
            continue
        compared += 1
        alike.append(likeness(bands(heard[a:b]), bands(live[a:b])))
        louder.append(sound.level_db(heard[a:b]) - sound.level_db(live[a:b]))
    log(f"{name}: {compared} generations; spectra alike {np.min(alike):.3f} at worst, median {np.median(alike):.3f};"
        f" level against live {np.min(louder):+.2f} to {np.max(louder):+.2f} dB")
    check(compared >= STEPS - 5, f"{name}: only {compared} generations were heard live without dropouts")
    worst = int(np.argmin(alike))
    check(min(alike) >= LIKENESS, f"{name}: a generation's spectrum unlike the live one's: {min(alike):.3f}"
          f" (generation index {worst})")
    check(max(abs(x) for x in louder) <= GENERATION_DB, f"{name}: a generation's level off the live one's by"
          f" {max(louder, key=abs):+.2f} dB")
    # Each generation is more like its own live generation than like the
    # run's other generations are, and mostly the most like it: the file is
    # the run, generation by generation, not any sound of that instrument.
    # (A rule's rows may come back, so another generation can be as like.)
    n = int(GENERATION * RATE)
    live_bands = [bands(live[g * n:(g + 1) * n]) for g in range(STEPS)]
    own_best, margins = 0, []
    for g in range(STEPS):
        scores = [likeness(bands(heard[g * n:(g + 1) * n]), other) for other in live_bands]
        others = scores[:g] + scores[g + 1:]
        own_best += int(scores[g] >= max(others))
        margins.append(scores[g] - float(np.median(others)))
    log(f"{name}: {own_best} of {STEPS} generations are most like their own live generation; their own is"
        f" {min(margins):+.3f} at least above the median of the others")
    check(min(margins) > 0.02, f"{name}: a generation is no more like its own live one than like the others")
    check(own_best >= STEPS // 2, f"{name}: only {own_best} generations are most like their own live one")
    whole = sound.level_db(heard[:STEPS * n]) - sound.level_db(live[:STEPS * n])
    log(f"{name}: the run is {whole:+.2f} dB against the live sound")
    check(abs(whole) <= LEVEL_DB, f"{name}: {whole:+.2f} dB against the live sound, beyond {LEVEL_DB} dB")


def body(d):
    desk.need_tools("soxi", "sox")
    d.start_all()
    d.start_program()
    music = os.path.join(d.env["HOME"], "Music")
    os.makedirs(music)

    d.pick("ComboBoxPatch", HARPSICHORD, 104, 21)
    d.click(*window.edit_field("ComboBoxNeighbors"))
    d.key("ctrl+a")
    d.type(RULE)
    time.sleep(0.3)
    # The synth rests after 3 s of silence; the run starts from silence.
    time.sleep(0.5)

    pressed = time.monotonic()
    d.click(*window.centre("ButtonRun"))
    time.sleep(2.1)
    d.click_key(*window.key_point(69))
    d.wait_for_run(pressed, generations=STEPS)
    live_all = d.recorder.between(pressed - 0.2, pressed + STEPS * GENERATION + 1.5)
    start = onset(live_all)
    check(start is not None, "the run is not heard live")
    live = live_all[start:]
    sound.save_wav(os.path.join(d.artifacts, "live.wav"), live)
    live_dropouts = sound.dropouts(live[:STEPS * int(GENERATION * RATE)])
    log(f"live: first sound {start / RATE - 0.2:.3f} s after the press, {len(live_dropouts)} dropouts")

    lengths = set()
    for typed, written, kind, bits in SAVES:
        pick_from_grid_menu(d, 2)
        save_in_dialog(d, CAPTION, os.path.join(music, typed))
        path = wait_for_file(os.path.join(music, written))
        # Written whole, in its place only once it is.
        desk.wait_until(lambda: soxi(path, "-s") != "0", timeout=10, what=f"{written} to be complete")
        facts = {option: soxi(path, option) for option in ("-t", "-r", "-c", "-s", "-b")}
        log(f"{written}: {facts}")
        check(facts["-t"] == kind, f"{written} is of type {facts['-t']}, expected {kind}")
        check(facts["-r"] == str(RATE) and facts["-c"] == "2", f"{written}: {facts['-r']} Hz, {facts['-c']} channels")
        if bits:
            check(facts["-b"] == str(bits), f"{written}: {facts['-b']} bits")
        frames = int(facts["-s"])
        run_frames = STEPS * int(GENERATION * RATE)
        check(run_frames < frames <= run_frames + 5 * RATE,
              f"{written}: {frames} frames, expected the run's {run_frames} and a tail of 5 s at most")
        lengths.add(frames)
        heard = decode(path)
        check(len(heard) == frames, f"{written}: sox decodes {len(heard)} frames of {frames}")
        first = onset(heard)
        check(first is not None and first < RATE // 10, f"{written}: the first sound at frame {first}")
        compare(written, heard[first:], live, live_dropouts)
    check(len(lengths) == 1, f"the files are of different lengths: {sorted(lengths)}")
    check(sorted(os.listdir(music)) == sorted(w for _, w, _, _ in SAVES), f"the Music folder holds {os.listdir(music)}")
    check(d.app.poll() is None, "the program ended")
    check(d.program_messages() == [], f"the program said: {d.program_messages()}")


if __name__ == "__main__":
    desk.run_test(body)
