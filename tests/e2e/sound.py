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


def dropouts(samples, shortest=8, longest=int(0.03 * SAMPLE_RATE)):
    """The short runs of exact zeros inside sound that an audio server plays
    when a client's buffer ran dry, as (first, end) sample indices."""
    samples = np.asarray(samples, dtype=np.float64)
    zero = np.concatenate(([False], samples == 0, [False]))
    edges = np.diff(zero.astype(np.int8))
    starts = np.flatnonzero(edges == 1)
    ends = np.flatnonzero(edges == -1)
    return [(int(start), int(end)) for start, end in zip(starts, ends)
            if start > 0 and end < len(samples) and shortest <= end - start <= longest]


def conceal_dropouts(samples, shortest=8, longest=int(0.03 * SAMPLE_RATE)):
    """Bridges the dropouts in a recording, so that their edges are not taken
    for the start of a note. Returns the samples and how many runs were
    bridged."""
    samples = np.array(samples, dtype=np.float64)
    runs = dropouts(samples, shortest, longest)
    for start, end in runs:
        samples[start:end] = np.linspace(samples[start - 1], samples[end], end - start + 2)[1:-1]
    return samples, len(runs)


def onsets(samples, hop=240, window=1024, lags=(2, 16), merge=0.08, typical_rank=10, share=0.3, masked=()):
    """The times (seconds from the first sample) where a note or chord
    begins.

    The onset strength of a frame is how far its log spectrum rises above
    the loudest of the frames 10 to 80 ms before it (each bin against its
    neighbours too). A note struck again while it still rings rises well
    above that; a sound that only comes back after a short gap in the audio
    rises to where it was and so counts for little. Onsets are the peaks of
    the strength (one in any `merge` seconds) that reach `share` of a typical
    strong peak, the `typical_rank`-th strongest.

    Frames that overlap a `masked` span of samples (the dropouts) are neither
    onsets nor compared against: a dropout's edges look like the start of a
    note, and a frame compared against a dropout rises above it. A note that
    begins in a dropout is found in the first frame after it."""
    if len(samples) < window * 2:
        return np.array([])
    frames = np.lib.stride_tricks.sliding_window_view(samples, window)[::hop] * np.hanning(window)
    spectrum = np.log1p(1000 * np.abs(np.fft.rfft(frames, axis=1)))
    widened = np.maximum(spectrum, np.maximum(np.roll(spectrum, 1, axis=1), np.roll(spectrum, -1, axis=1)))
    first = np.arange(len(frames)) * hop
    dirty = np.zeros(len(frames), dtype=bool)
    for start, end in masked:
        dirty |= (first < end) & (first + window > start)
    widened[dirty] = 0
    shortest, longest = lags
    reference = np.zeros_like(spectrum)
    compared = np.zeros(len(frames), dtype=bool)
    for lag in range(shortest, longest + 1):
        reference[lag:] = np.maximum(reference[lag:], widened[:-lag])
        compared[lag:] |= ~dirty[:-lag]
    strength = np.clip(spectrum - reference, 0, None).sum(axis=1)
    strength[:longest] = 0
    strength[dirty | ~compared] = 0
    peaks = [i for i in range(1, len(strength) - 1)
             if strength[i] > 0 and strength[i] >= strength[i - 1] and strength[i] >= strength[i + 1]]
    merged = []
    for i in peaks:
        if merged and (i - merged[-1]) * hop / SAMPLE_RATE < merge:
            if strength[i] > strength[merged[-1]]:
                merged[-1] = i
        else:
            merged.append(i)
    if not merged:
        return np.array([])
    ranked = np.sort(strength[merged])[::-1]
    threshold = share * ranked[min(typical_rank, len(ranked)) - 1]
    return np.array([i for i in merged if strength[i] >= threshold]) * hop / SAMPLE_RATE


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
