# SPDX-FileCopyrightText: 2026 The Zandrel developers
# SPDX-License-Identifier: GPL-3.0-or-later

"""Keeping a run, as a user does it in the real program: a run under "any
neighbors" on the harpsichord, with a key played in it, a run started inside
it, another key and Quiet. A right click on the grid, "Save Run as MIDI
File…", a path typed into the file dialog and Return write a MIDI file that
mido reads as exactly what went out on the program's MIDI port, each chord on
its generation's step, and that the fluidsynth command line plays as the
chord struck every 200 ms. "Save Grid as Picture…" writes the grid as the
screen shows it, pixel for pixel. A save into a folder whose mode refuses
writes (also root's: the program is started without the capabilities that
override it) shows a message and leaves the folder as it was."""

import os
import re
import subprocess
import time

import numpy as np

import desk
import savedrun
import sound
import window
from desk import check, hexes, log

CHORD_NOTES = list(range(35, 81, 5))
HARPSICHORD = 6
STEPS = 80
SAVE_RUN = "Save Run as MIDI File\u2026"
GM_SOUNDFONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"


# The program as root, but without the capabilities that let it write where a
# file's mode forbids it: then a folder's mode refuses it as it refuses anyone.
# Dropping them for good takes CAP_SETPCAP, which root has in a chroot and in a
# container too, unlike a mount namespace of its own.
WITHOUT_PERMISSION_OVERRIDE = ("setpriv", "--inh-caps=-dac_override,-dac_read_search",
                               "--bounding-set=-dac_override,-dac_read_search")


def read_only_folder(d):
    """A folder with a file in it that the program cannot write to, the
    command to start the program with so that it cannot, and how it was
    made so: by the folder's mode alone where it stops a write (as it does
    for anyone but root), else by its mode with the program unable to
    override it. Each way counts only once a write into the folder has
    failed under it."""
    folder = os.path.join(d.tmp, "read-only")
    os.makedirs(folder)
    with open(os.path.join(folder, "kept.mid"), "wb") as f:
        f.write(b"earlier")
    os.chmod(folder, 0o555)
    probe = os.path.join(folder, "probe")
    for how, wrapper in (("its mode", ()),
                         ("its mode, which the program cannot override", WITHOUT_PERMISSION_OVERRIDE)):
        tried = subprocess.run([*wrapper, "sh", "-c", '! touch "$0/probe" 2>/dev/null', folder],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=20)
        if tried.returncode == 0:
            return folder, wrapper, how
        if os.path.exists(probe):
            os.remove(probe)
    raise desk.Failure(f"no way to make {folder} refuse the program's writes: "
                       f"{' '.join(WITHOUT_PERMISSION_OVERRIDE)} did not")


def capture(d, window_id, path):
    """Keeps a picture of one of the program's windows for the reader."""
    subprocess.run(["import", "-window", str(window_id), path], env=d.env, check=False, timeout=20,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def read_png(path):
    data = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], check=True, stdout=subprocess.PIPE,
                          timeout=20).stdout
    match = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", data)
    width, height = int(match.group(1)), int(match.group(2))
    return np.frombuffer(data[match.end():match.end() + width * height * 3], dtype=np.uint8).reshape(height, width, 3)


def find_window(d, name, besides=()):
    result = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(d.app.pid), "--name", f"^{name}$"],
                            env=d.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=5)
    windows = [int(w) for w in result.stdout.split() if int(w) != d.window and int(w) not in besides]
    return windows[0] if windows else None


def pick_from_grid_menu(d, row):
    """Right-clicks the grid and picks entry row (0 the first) of its menu
    from the keyboard, which reaches each entry in turn once a run has
    enabled them: the saves, then (past a separator) Ableton Link."""
    d.click(48 + 230, 160 + 200, button=3)
    menu = desk.wait_until(d.popup, timeout=5, what="the grid's context menu")
    time.sleep(0.3)
    capture(d, menu, os.path.join(d.artifacts, "menu.png"))
    d.key(*["Down"] * (row + 1), "Return")


def save_in_dialog(d, caption, path):
    """Types path into the file dialog titled caption, and presses Return."""
    dialog = desk.wait_until(lambda: find_window(d, caption), timeout=10, what=f"the dialog {caption}")
    time.sleep(0.5)
    capture(d, dialog, os.path.join(d.artifacts, f"dialog-{os.path.basename(path)}.png"))
    d.key("ctrl+a")
    d.type(path)
    d.key("Return")
    return dialog


def wait_for_file(path):
    def written():
        return os.path.exists(path) and os.path.getsize(path) > 0
    desk.wait_until(written, timeout=10, what=f"{path} to be written")
    return path


def chords_and_rest(events):
    """The run's messages as they went out, split into its generation steps:
    for each message, whether it is part of a chord and the step it was sent
    in (1 for the first chord's)."""
    out, step, i = [], 0, 0
    chord = [f"90 {n:02X} 32" for n in CHORD_NOTES]
    while i < len(events):
        if hexes(events[i:i + len(chord)]) == chord:
            step += 1
            out += [(event, True, step) for event in events[i:i + len(chord)]]
            i += len(chord)
        else:
            out.append((events[i], False, step))
            i += 1
    return out, step


def expected_file(sent, steps):
    """What the file holds of the messages sent, in order: (chord or not,
    step, kind, note, velocity). A note-off ends only a sounding note; a note
    struck again, and every note at the end, ends first."""
    sounding = set()
    out = []
    for event, in_chord, step in sent:
        kind = event.status & 0xF0
        if kind == 0xC0:
            out.append((in_chord, step, "program_change", event.data[1], 0))
            continue
        note, velocity = event.data[1], event.data[2]
        if kind == 0x90 and velocity > 0:
            if note in sounding:
                out.append((in_chord, step, "note_off", note, 0))
            sounding.add(note)
            out.append((in_chord, step, "note_on", note, velocity))
        elif note in sounding:
            sounding.discard(note)
            out.append((in_chord, step, "note_off", note, velocity if kind == 0x80 else 0))
    out += [("end", steps, "note_off", note, 0) for note in sorted(sounding)]
    return out


def check_file(facts, sent, steps):
    check((facts["type"], facts["ticks_per_beat"], facts["tracks"], facts["name"]) == (0, 480, 1, "Midi - Zandrel"),
          f"the file's header: {facts}")
    check(facts["tempos"] == [(0, 800000)], f"tempo {facts['tempos']}, expected 75 beats a minute")
    check(facts["end"] == 120 * steps, f"the file ends at tick {facts['end']}, expected {120 * steps}")
    expected = [("start", 0, "program_change", HARPSICHORD, 0)] + expected_file(sent, steps)
    got = facts["events"]
    check(len(got) == len(expected), f"{len(got)} events in the file, expected {len(expected)}")
    last = 0
    for (tick, kind, channel, number, velocity), (where, step, *message) in zip(got, expected):
        check(channel == 0 and [kind, number, velocity] == message,
              f"at tick {tick}: {kind} {number} {velocity} on channel {channel}, expected {message}")
        if where in ("start", "end") or where is True:
            due = 0 if where == "start" else 120 * (step if where == "end" else step - 1)
            check(tick == due, f"{kind} {number} of step {step} at tick {tick}, expected {due}")
        else:
            check(120 * (step - 1) <= tick < 120 * step,
                  f"{kind} {number}, sent during step {step}, at tick {tick} outside it")
        check(tick >= last, f"tick {tick} after {last}")
        last = tick


def check_rendering(d, path):
    wav = os.path.join(d.artifacts, "saved-run.wav")
    savedrun.render(path, GM_SOUNDFONT, wav)
    samples, rate = savedrun.read_rendering(wav)
    strikes = [t for t, likeness in sound.strikes(samples) if likeness >= savedrun.LIKENESS]
    steps = [round(t / 0.2) for t in strikes]
    log(f"rendering: {len(samples) / rate:.2f} s, the first chord struck again at {len(strikes)} steps")
    check(all(abs(t - 0.2 * s) < 0.005 for t, s in zip(strikes, steps)),
          f"strikes off the 200 ms grid: {np.round(strikes, 3).tolist()}")
    check(steps == list(range(STEPS)), f"the chord is struck at steps {steps}, expected every one of {STEPS}")
    # The chord at its own pitch: the partials of its first 150 ms lie on the
    # harmonics of its notes, much more of their power than on those of the
    # same chord a semitone or two away.
    freq, amplitude = sound.spectral_peaks(samples[:int(0.15 * rate)])
    power = amplitude ** 2

    def explained(shift):
        notes = [note + shift for note in CHORD_NOTES]
        on = [any(abs(f / (k * sound.note_hz(n)) - 1) < 0.03 for n in notes for k in range(1, 9)) for f in freq]
        return float(power[np.array(on, dtype=bool)].sum() / power.sum())
    shares = {shift: explained(shift) for shift in (-2, -1, 0, 1, 2)}
    log("share of the first chord's partials on the harmonics of its notes, moved by semitones: "
        + ", ".join(f"{shift:+d}: {share:.2f}" for shift, share in shares.items()))
    check(shares[0] >= 0.9 and all(shares[0] > share + 0.04 for shift, share in shares.items() if shift),
          f"the rendering's first chord is not the chord {CHORD_NOTES}: {shares}")


def body(d):
    d.start_all()
    folder, wrapper, how = read_only_folder(d)
    d.start_program(wrapper)
    saves = os.path.join(d.tmp, "saves")
    os.makedirs(saves)

    d.pick("ComboBoxPatch", HARPSICHORD, 104, 21)
    d.click(*window.edit_field("ComboBoxNeighbors"))
    d.key("ctrl+a")
    d.type("any neighbors")
    time.sleep(0.3)
    before = len(d.midi())

    pressed = time.monotonic()
    d.click(*window.centre("ButtonRun"))
    time.sleep(0.9)
    d.click_key(*window.key_point(37))
    time.sleep(0.6)
    d.click(*window.centre("ButtonRun"))
    time.sleep(1.3)
    d.click_key(*window.key_point(69))
    time.sleep(0.7)
    d.click(*window.centre("ButtonQuiet"))
    events = d.wait_for_run(pressed, generations=STEPS)[before:]
    sent, steps = chords_and_rest(events)
    check(steps == STEPS, f"{steps} chords went out, expected {STEPS}")

    pick_from_grid_menu(d, 0)
    save_in_dialog(d, "Save Run as MIDI File", os.path.join(saves, "run.mid"))
    midi_path = wait_for_file(os.path.join(saves, "run.mid"))
    facts = savedrun.read(midi_path)
    check_file(facts, sent, steps)
    log(f"the file holds {len(facts['events'])} events up to tick {facts['end']}, as sent")
    check_rendering(d, midi_path)

    image = d.screenshot()
    pick_from_grid_menu(d, 1)
    save_in_dialog(d, "Save Grid as Picture", os.path.join(saves, "grid.png"))
    picture = read_png(wait_for_file(os.path.join(saves, "grid.png")))
    shown = image[160 + 9:160 + 9 + 392, 48:48 + 460]
    check(picture.shape == (392, 460, 3), f"the picture is {picture.shape[1]} x {picture.shape[0]}")
    differ = int(np.count_nonzero(np.any(picture != shown, axis=2)))
    check(differ == 0, f"{differ} pixels of the picture differ from the grid on the screen")

    log(f"the read-only folder, by {how}")
    # Ctrl+S where the focus is in the window, after a click on its empty part.
    d.click(20, 580)
    d.key("ctrl+s")
    target = os.path.join(folder, "new.mid")
    dialog = save_in_dialog(d, "Save Run as MIDI File", target)
    box = desk.wait_until(lambda: find_window(d, "Save Run as MIDI File", besides=(dialog,)), timeout=10,
                          what="the message")
    time.sleep(0.3)
    capture(d, box, os.path.join(d.artifacts, "failed-save.png"))
    d.key("Return")
    desk.wait_until(lambda: find_window(d, "Save Run as MIDI File") is None, timeout=5, what="the message to close")
    check(sorted(os.listdir(folder)) == ["kept.mid"], f"the read-only folder holds {os.listdir(folder)}")
    with open(os.path.join(folder, "kept.mid"), "rb") as f:
        check(f.read() == b"earlier", "the file in the read-only folder changed")
    check(d.app.poll() is None, "the program ended after the failed save")
    os.chmod(folder, 0o755)


if __name__ == "__main__":
    desk.run_test(body)
