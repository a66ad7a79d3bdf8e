# SPDX-FileCopyrightText: 2026 The Zandrel developers
# SPDX-License-Identifier: GPL-3.0-or-later

"""What a listener would tell from a recording: how loud it is, where notes
begin, and at what pitch a note sounds. Samples are floats in -1..1 at
desk.SAMPLE_RATE."""

import numpy as np

from desk import SAMPLE_RATE

# Digital silence is exactly zero; anything a person could hear from a
# synthesizer at normal gain lies far above this level.
SILENCE_DB = -90.0
# A note that sounds: well above silence, and below the level of the
# quietest key of the default instrument at the start loudness (about -70).
AUDIBLE_DB = -80.0


def save_wav(path, samples):
    import wave
    data = (np.clip(np.asarray(samples), -1, 1 - 1 / 32768) * 32768).astype("<i2").tobytes()
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(SAMPLE_RATE)
        out.writeframes(data)


def read_wav(path):
    import wave
    with wave.open(path, "rb") as f:
        return np.frombuffer(f.readframes(f.getnframes()), dtype="<i2").astype(np.float64) / 32768.0


def level_db(samples):
    """The RMS level in dB relative to full scale (-inf for no samples)."""
    if len(samples) == 0:
        return float("-inf")
    rms = float(np.sqrt(np.mean(np.square(samples))))
    return 20 * np.log10(rms) if rms > 0 else float("-inf")


def peak_db(samples):
    peak = float(np.max(np.abs(samples))) if len(samples) else 0.0
    return 20 * np.log10(peak) if peak > 0 else float("-inf")


def ending(samples, window=0.001, before=0.1, after=0.03):
    """How the sound ends: the milliseconds from the last moment it was
    within 6 dB of its level just before (the loudest of the `before`
    seconds that end `after` seconds before the end) to its end (its last
    millisecond above AUDIBLE_DB); None when nothing sounds. A fade takes
    its time; a cut is over within a millisecond or two."""
    samples = np.abs(np.asarray(samples, dtype=np.float64))
    size = int(window * SAMPLE_RATE)
    count = len(samples) // size
    if count == 0:
        return None
    peaks = samples[:count * size].reshape(count, size).max(axis=1)
    loud = np.flatnonzero(peaks > 10 ** (AUDIBLE_DB / 20))
    if len(loud) == 0:
        return None
    end = int(loud[-1]) + 1
    level = peaks[max(0, end - int((before + after) / window)):max(1, end - int(after / window))].max()
    last_loud = int(np.flatnonzero(peaks[:end] >= level / 2)[-1])
    return (end - 1 - last_loud) * window * 1000


def dropouts(samples, shortest=32, longest=SAMPLE_RATE // 2):
    """The runs of exact zeros inside sound that an audio server plays when a
    client's buffer ran dry, as (first, end) sample indices. A note fading
    out crosses zero for a few samples at a time in 16 bits; a dropout is a
    good part of a server's cycle, so runs shorter than `shortest` are sound."""
    samples = np.asarray(samples, dtype=np.float64)
    zero = np.concatenate(([False], samples == 0, [False]))
    edges = np.diff(zero.astype(np.int8))
    starts = np.flatnonzero(edges == 1)
    ends = np.flatnonzero(edges == -1)
    return [(int(start), int(end)) for start, end in zip(starts, ends)
            if start > 0 and end < len(samples) and shortest <= end - start <= longest]


def _correlate(signal, template):
    """sum(signal[i + k] * template[k]) for every i at which the template
    fits inside the signal."""
    n = len(signal) + len(template)
    product = np.fft.rfft(signal, n) * np.conj(np.fft.rfft(template, n))
    return np.fft.irfft(product, n)[:len(signal) - len(template) + 1]


def strikes(samples, length=0.015, lead=0.001, floor=0.2, merge=0.1, cover=0.7):
    """Where a recording strikes again the sound it begins with: a list of
    (seconds, likeness) for every place where the first `length` seconds of
    its first strike, from `lead` before it, come back (at most one in any
    `merge` seconds), with likeness the normalized correlation, 1 for the
    same sound, down to `floor`.

    The sound is compared by its sample-to-sample differences, in which the
    attack of a struck note stands out against the notes still ringing from
    before. The first strike comes out of silence and holds none of that
    ringing, so what rings on between two strikes matches it poorly. The
    server's dropouts are left out on both sides: a stretch that was not
    heard neither matches nor fails to match, as long as `cover` of the
    attack's energy lies outside it."""
    x = np.asarray(samples, dtype=np.float64)
    loud = np.flatnonzero(np.abs(x) > 10 ** (AUDIBLE_DB / 20))
    n = int(length * SAMPLE_RATE)
    before = int(lead * SAMPLE_RATE)
    if len(loud) == 0 or len(x) < 2 * n:
        return []
    heard = np.ones(len(x))
    for start, end in dropouts(x):
        heard[start:end] = 0
    change = np.diff(x, prepend=x[0]) * heard
    first = max(0, int(loud[0]) - before)
    attack, attack_heard = change[first:first + n], heard[first:first + n]
    products = _correlate(change, attack)
    energy_here = _correlate(change * change, attack_heard)
    attack_energy = _correlate(heard, attack * attack)
    fits = (attack_energy >= cover * np.sum(attack * attack)) & (energy_here > 0)
    likeness = np.where(fits, products / np.sqrt(np.maximum(energy_here * attack_energy, 1e-30)), 0.0)

    peaks = np.flatnonzero((likeness[1:-1] >= floor) & (likeness[1:-1] >= likeness[:-2])
                           & (likeness[1:-1] > likeness[2:])) + 1
    kept = []
    for i in peaks:
        if kept and i - kept[-1] < merge * SAMPLE_RATE:
            if likeness[i] > likeness[kept[-1]]:
                kept[-1] = i
        else:
            kept.append(i)
    return [((i + before) / SAMPLE_RATE, float(likeness[i])) for i in kept]


def spectral_peaks(samples, floor_db=-30.0, lowest_hz=40.0, highest_hz=5000.0):
    """Frequencies and amplitudes of the peaks of the spectrum that reach
    within floor_db of the strongest one."""
    x = np.asarray(samples, dtype=np.float64)
    x = x - x.mean()
    n = 1 << (int(np.ceil(np.log2(len(x)))) + 2)
    magnitude = np.abs(np.fft.rfft(x * np.hanning(len(x)), n))
    freq = np.fft.rfftfreq(n, 1 / SAMPLE_RATE)
    i = np.arange(2, len(magnitude) - 2)
    m = magnitude
    is_peak = ((m[i] >= m[i - 1]) & (m[i] > m[i + 1]) & (m[i] >= m[i - 2]) & (m[i] > m[i + 2])
               & (freq[i] > lowest_hz) & (freq[i] < highest_hz))
    index = i[is_peak]
    if len(index) == 0:
        return np.array([]), np.array([])
    strong = m[index] >= m[index].max() * 10 ** (floor_db / 20)
    return freq[index[strong]], m[index[strong]]


def note_hz(note):
    return 440.0 * 2 ** ((note - 69) / 12)


def pitch_note(samples, lowest=23, highest=108, tolerance=0.03, share=0.85):
    """The pitch of a sounding note as a fractional MIDI note number, or None.

    Each candidate note explains the spectral peaks that lie on its
    harmonics (within `tolerance`, for a piano's slightly stretched
    partials). A note and every note an octave or a twelfth below it explain
    the same peaks, so the pitch is the highest candidate that explains at
    least `share` of what the best one does, refined from the peaks on its
    first four harmonics."""
    freq, amplitude = spectral_peaks(samples)
    if len(freq) == 0:
        return None
    power = amplitude ** 2
    total = power.sum()

    def on_harmonics(note):
        f0 = note_hz(note)
        k = np.round(freq / f0)
        return (k >= 1) & (k <= 16) & (np.abs(freq / np.maximum(k, 1) / f0 - 1) < tolerance), k

    explained = {note: power[on_harmonics(note)[0]].sum() / total for note in range(lowest, highest + 1)}
    best = max(explained.values())
    note = max(n for n, e in explained.items() if e >= share * best)
    matched, k = on_harmonics(note)
    low = matched & (k <= 4)
    if not low.any():
        return float(note)
    f0 = np.sum(power[low] * freq[low] / k[low]) / np.sum(power[low])
    return 69 + 12 * np.log2(f0 / 440.0)
