# SPDX-FileCopyrightText: 2026 The Zandrel developers
# SPDX-License-Identifier: GPL-3.0-or-later

"""The program started where no audio server, no JACK server and no sound
card are: it says so, one line for the sound and one for both MIDI ports,
and runs. An audio server started after it is taken within a second of
being ready and a click is heard; a JACK server started after it gets both
MIDI ports within two seconds, and a click goes out on the output port.
Before either, a run goes on without sound and is saved as sound as ever."""

import os
import time

import desk
import servers
import sound
import window
from audio_save_test import CAPTION, GENERATION, RATE, STEPS, decode, soxi
from desk import check, hexes, log, wait_until
from jack_return_test import start_jack_for_ports
from run_test import choose_rule
from save_test import pick_from_grid_menu, save_in_dialog, wait_for_file

NO_MIDI = ("zandrel: no MIDI sequencer (/dev/snd/seq) and no JACK server; "
           "the program runs without its MIDI ports until one is there")
MIDI_OPENED = "zandrel: the MIDI ports (JACK) opened"


def save_without_sound(d):
    """A run with no sound to play on, saved through the grid's menu: the
    file holds the whole run, and it sounds."""
    music = os.path.join(d.env["HOME"], "Music")
    os.makedirs(music)
    choose_rule(d, "any neighbors")
    time.sleep(0.3)
    d.click(*window.centre("ButtonRun"))
    time.sleep(STEPS * GENERATION + 1.0)
    pick_from_grid_menu(d, 2)
    save_in_dialog(d, CAPTION, os.path.join(music, "run"))
    path = wait_for_file(os.path.join(music, "run.flac"))
    wait_until(lambda: soxi(path, "-s") != "0", timeout=10, what="run.flac to be complete")
    frames = int(soxi(path, "-s"))
    run_frames = STEPS * int(GENERATION * RATE)
    check(run_frames < frames <= run_frames + 5 * RATE, f"run.flac: {frames} frames for a run of {run_frames}")
    level = sound.level_db(decode(path)[:run_frames])
    log(f"a run saved without sound: {frames} frames at {level:.1f} dBFS")
    check(level > sound.AUDIBLE_DB, f"the run saved without sound is silent: {level:.1f} dBFS")


def body(d):
    d.start_display()
    d.hide_sound_cards()
    # The server the program will find later, by the name the desk gives it.
    d.env["JACK_DEFAULT_SERVER"] = "zandrel-e2e-" + d.display.lstrip(":")
    d.start_program(jack=False)
    servers.wait_said(d, servers.NO_AUDIO)
    servers.wait_said(d, NO_MIDI)
    # A click with nothing to sound it, as the window goes on.
    d.click_key(*window.key_point(60))
    d.click(*window.centre("ButtonQuiet"))
    time.sleep(0.5)
    check(d.app.poll() is None, "the program ended without its servers")
    save_without_sound(d)

    ready = d.start_pulse(record=True)
    servers.wait_said(d, servers.opened_line("PulseAudio"))
    said = time.monotonic()
    log(f"sound opened {1000 * (said - ready):.0f} ms after PulseAudio was ready (as seen by the test)")
    check(said - ready <= 1.0, f"the sound opened {said - ready:.2f} s after the server")
    servers.heard_key(d, 62, "on the late PulseAudio")

    start_jack_for_ports(d, "late")
    d.connect_dump()
    before = len(d.midi())
    d.click_key(*window.key_point(64))
    events = d.midi_after(before + 1)[before:]
    check(hexes(events)[:1] == ["90 40 32"], f"the click went out as {hexes(events)}")
    servers.heard_key(d, 65, "with the late JACK server")

    said = d.program_messages()
    expected = [servers.NO_AUDIO, NO_MIDI, servers.opened_line("PulseAudio"), MIDI_OPENED]
    check(sorted(said) == sorted(expected) and said[2:] == expected[2:], f"the program said {said}")


if __name__ == "__main__":
    desk.run_test(body)
