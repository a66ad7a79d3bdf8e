# SPDX-FileCopyrightText: 2026 The Zandrel developers
# SPDX-License-Identifier: GPL-3.0-or-later

"""The real program on a machine that lacks part of what it uses, or loses it
while it runs: it starts, draws its window, answers its controls (a run
goes on generation after generation), tells in one line of standard error
for each thing that is missing what it is and what goes without it, says
nothing else, and exits 0 when its window is closed.

    machine_faults.py CASE PROGRAM ARTIFACTS

Each case has a desk of its own from the end-to-end harness (a display, and
the audio and JACK servers that the case leaves in place); what the case
takes away is taken from the program's environment only: the sound cards
are hidden by an ALSA configuration that names none, the soundfonts by a
data folder of the test's own (the program looks under XDG_DATA_DIRS).
"""

import os
import re
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))

import desk  # noqa: E402
import window  # noqa: E402
from desk import Skip, check, log, wait_until  # noqa: E402

GM_SOUNDFONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"

# What the program says of each missing thing: one line each, starting with
# its name, naming the thing and what goes without it.
NO_AUDIO = r"zandrel: no audio output .*; the built-in synthesizer plays no sound"
AUDIO_GONE = r"zandrel: the audio output .* went away; the built-in synthesizer plays no sound"
NO_SOUNDFONT = r"zandrel: no General MIDI soundfont is installed; the built-in synthesizer plays no sound"
BAD_SOUNDFONT = r"zandrel: the soundfont .*/default-GM\.sf2 cannot be read; the built-in synthesizer plays no sound"
# One line for both MIDI ports, which one missing system takes together.
NO_MIDI_PORTS = (r"zandrel: no MIDI sequencer \(/dev/snd/seq\) and no JACK server; "
                 r"the program runs without its MIDI ports until one is there")


def soundfont_file(kind):
    """The bytes of a broken soundfont file of the given kind."""
    if kind == "empty":
        return b""
    if kind == "truncated":
        # A real soundfont cut off after its first megabyte: the header is
        # right, the sample data stops short and the preset data is missing.
        with open(GM_SOUNDFONT, "rb") as f:
            return f.read(1 << 20)
    return b"This is no soundfont.\n" * 1000


# Name: the servers left running, what is taken away or broken, and the
# lines the program must print, in no particular order. Without JACK the
# MIDI ports are the sequencer's where the machine has one, which no test
# can take away: there their line is not due, and the case that is about
# that line alone cannot run.
CASES = {
    "no-audio-server": dict(pulse=False, jack=False, lines=[NO_AUDIO, NO_MIDI_PORTS]),
    "audio-server-gone": dict(pulse=True, jack=True, kill_pulse=True, lines=[AUDIO_GONE]),
    "no-soundfont": dict(pulse=True, jack=True, soundfont="none", lines=[NO_SOUNDFONT]),
    "empty-soundfont": dict(pulse=True, jack=True, soundfont="empty", lines=[BAD_SOUNDFONT]),
    "truncated-soundfont": dict(pulse=True, jack=True, soundfont="truncated", lines=[BAD_SOUNDFONT]),
    "not-a-soundfont": dict(pulse=True, jack=True, soundfont="not", lines=[BAD_SOUNDFONT]),
    "no-sequencer-no-jack": dict(pulse=True, jack=False, lines=[NO_MIDI_PORTS], needs_no_sequencer=True),
}

CELL_COLOURS = {window.YELLOW, window.BLACK}  # column 0 is always sampled


def generation_drawn(d, generation):
    """Whether the square of cell 0 in a generation shows on the screen."""
    y = window.PLACE["PaintBox1"][1] + 49 * generation // 5 + 3
    x = window.PLACE["PaintBox1"][0] + 3
    return d.screenshot_pixel(x, y) in CELL_COLOURS


def check_drawn(d):
    info = subprocess.run(["xwininfo", "-id", str(d.window)], env=d.env, stdout=subprocess.PIPE, timeout=10,
                          check=True).stdout.decode()
    check("Map State: IsViewable" in info, "the window is not mapped:\n" + info)
    wait_until(lambda: d.screenshot_pixel(4, 4) == window.BACKGROUND, timeout=10, what="the window's background")
    white_key = (window.PLACE["ImageKeyboard"][0] + 40, window.PLACE["ImageKeyboard"][1] + 100)
    check(d.screenshot_pixel(*white_key) == (255, 255, 255), "the keyboard picture is not drawn")


def body(d, name):
    case = dict(CASES[name])
    sequencer = os.path.exists("/dev/snd/seq")
    if sequencer and case.get("needs_no_sequencer"):
        raise Skip("this machine has a MIDI sequencer (/dev/snd/seq), which a test cannot take away")
    if sequencer:
        case["lines"] = [line for line in case["lines"] if line != NO_MIDI_PORTS]
    d.start_display()
    if case["pulse"]:
        d.start_pulse()
    if case["jack"]:
        d.start_jack()
    d.hide_sound_cards()
    if "soundfont" in case:
        data = os.path.join(d.tmp, "share")
        os.makedirs(os.path.join(data, "sounds", "sf2"))
        if case["soundfont"] != "none":
            if not os.path.exists(GM_SOUNDFONT):
                raise Skip(f"no {GM_SOUNDFONT} to cut short (Debian package fluid-soundfont-gm)")
            with open(os.path.join(data, "sounds", "sf2", "default-GM.sf2"), "wb") as f:
                f.write(soundfont_file(case["soundfont"]))
        d.env["XDG_DATA_DIRS"] = data

    d.start_program(jack=case["jack"])
    check_drawn(d)
    log(f"window drawn {time.monotonic() - d.started_at:.2f} s after the start")

    # Run answers: generation after generation is drawn.
    d.click(*window.centre("ButtonRun"))
    wait_until(lambda: generation_drawn(d, 3), timeout=10, what="generation 3 of the run")
    if case.get("kill_pulse"):
        played_before = len(desk.note_ons(d.midi()))
        for label, process in d.processes:
            if label == "pulseaudio":
                process.send_signal(signal.SIGKILL)
                process.wait(timeout=10)
        log("PulseAudio killed in the middle of the run")
    wait_until(lambda: generation_drawn(d, 20), timeout=15, what="generation 20 of the run")
    check(d.app.poll() is None, f"the program ended with code {d.app.returncode} during the run")
    if case.get("kill_pulse"):
        check(len(desk.note_ons(d.midi())) > played_before, "no note went out after the audio server went away")

    # Every line that is due has come (the soundfont's once it has loaded,
    # the lost audio's once the audio thread has noticed).
    def lines():
        return [line for line in d.log_of("zandrel").splitlines()
                if line.strip() and not desk.BUFFER_NOTICE.fullmatch(line)]
    try:
        wait_until(lambda: len(lines()) >= len(case["lines"]), timeout=10, what="the program's lines")
    except TimeoutError:
        pass

    d.close_window()
    code = d.wait_program_exit(timeout=10)
    check(code is not None, "the program did not end within 10 s of closing its window")
    check(code == 0, f"exit code {code}")

    printed = lines()
    log("standard error:\n  " + "\n  ".join(printed))
    check(len(printed) == len(case["lines"]),
          f"{len(printed)} lines on standard error, expected {len(case['lines'])}: {printed}")
    for pattern in case["lines"]:
        matching = [line for line in printed if re.fullmatch(pattern, line)]
        check(len(matching) == 1, f"no single line like {pattern!r} among {printed}")
    if case["jack"]:
        desk.check_channel_one_only(d.midi())


if __name__ == "__main__":
    fault = sys.argv.pop(1)
    if fault not in CASES:
        sys.exit(f"unknown case {fault}; the cases are {', '.join(CASES)}")
    desk.run_test(lambda d: body(d, fault))
