# SPDX-FileCopyrightText: 2026 The Zandrel developers
# SPDX-License-Identifier: GPL-3.0-or-later

"""The desk's servers stopped, killed and started again under the running
program, and what the program says and holds meanwhile: the lines it says
about its sound and its MIDI ports, its threads and open files."""

import os
import signal
import time

import sound
import window
from desk import check, log, wait_until


def lost_line(server):
    return f"zandrel: the audio output ({server}) went away; the built-in synthesizer plays no sound"


def back_line(server):
    return f"zandrel: the audio output ({server}) came back; the built-in synthesizer plays"


def opened_line(server):
    return f"zandrel: the audio output ({server}) opened; the built-in synthesizer plays"


NO_AUDIO = ("zandrel: no audio output (PipeWire, PulseAudio, ALSA or JACK) could be opened; "
            "the built-in synthesizer plays no sound")


def latest(d, label):
    """The last process the desk started under label."""
    found = [process for name, process in d.processes if name == label]
    check(found, f"the desk started no {label}")
    return found[-1]


def stop(d, label, sig=signal.SIGTERM, timeout=20):
    process = latest(d, label)
    if process.poll() is None:
        process.send_signal(sig)
    process.wait(timeout=timeout)


def stop_pulse(d, sig=signal.SIGKILL):
    """Ends the PulseAudio server, and the recording with it."""
    stop(d, "parec", signal.SIGTERM, 5)
    stop(d, "pulseaudio", sig)


def counts(d):
    """The program's threads and open file descriptors."""
    pid = d.app.pid
    return len(os.listdir(f"/proc/{pid}/task")), len(os.listdir(f"/proc/{pid}/fd"))


def descriptors(d):
    """What the program's descriptors point at, for a message."""
    pid = d.app.pid
    found = []
    for fd in sorted(os.listdir(f"/proc/{pid}/fd"), key=int):
        try:
            found.append(f"{fd}->{os.readlink(f'/proc/{pid}/fd/{fd}')}")
        except OSError:
            pass
    return found


def heard_key(d, note, what, quiet_first=True):
    """Clicks a key, after Quiet has ended what sounded (unless told not to,
    where nothing sounds and Quiet would be the first sound), and checks
    that it is heard at its pitch."""
    if quiet_first:
        d.click(*window.centre("ButtonQuiet"))
        time.sleep(0.6)
    clicked = time.monotonic()
    d.click_key(*window.key_point(note))
    samples = d.recorder.between(clicked + 0.05, clicked + 0.65)
    level, pitch = sound.level_db(samples), sound.pitch_note(samples)
    log(f"{what}: key {note} at {level:.1f} dBFS, pitch {pitch if pitch is None else round(pitch, 2)}")
    check(level > sound.AUDIBLE_DB, f"{what}: key {note} is not heard ({level:.1f} dBFS)")
    check(pitch is not None and abs(pitch - note) < 0.5, f"{what}: key {note} sounds at note {pitch}")
    d.click(*window.centre("ButtonQuiet"))


def messages(d):
    return d.program_messages()


def wait_said(d, line, count=1, timeout=10):
    wait_until(lambda: messages(d).count(line) >= count, timeout=timeout, what=f"the program to say {line!r}")


def sound_lines(d):
    """The program's lines about its sound, in order."""
    return [line for line in messages(d) if "the audio output" in line]


def check_sound_lines(d, server):
    """Every loss is followed by a return, or is the last line: at most two
    lines for each time the server came and went."""
    lines = sound_lines(d)
    for i, line in enumerate(lines):
        expected = lost_line(server) if i % 2 == 0 else back_line(server)
        check(line == expected, f"line {i + 1} about the sound is {line!r}, expected {expected!r}; all: {lines}")
    return lines
