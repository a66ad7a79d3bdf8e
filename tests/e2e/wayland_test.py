# SPDX-FileCopyrightText: 2026 The Zandrel developers
# SPDX-License-Identifier: GPL-3.0-or-later

"""The program on a Wayland desktop: started as a client of weston, with no
X display to fall back on, it names itself by its desktop file as it does
on X11, its client area is drawn as on X11 and exactly as large, the mouse
plays a key and runs the rule typed into the rule list, the grid's context
menu and the file dialog save the run, and the close button of its title
bar and SIGTERM each end it with exit code 0.

weston runs on its X11 backend inside the desk's Xvfb, so that xdotool's
pointer and keyboard are the compositor's seat and a screenshot of its
window is the screen that the compositor composed."""

import configparser
import os
import re
import signal
import subprocess
import time

import numpy as np

import desk
import savedrun
import sound
import window
from desk import check, hexes, log, wait_until
from run_test import CHORD
from window_test import check_layout

DESKTOP_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources",
                            "org.zandrel.Zandrel.desktop")
# The height of Qt's own title bar on Wayland, above the client area.
TITLE_BAR = 30


def desktop_entry():
    entry = configparser.ConfigParser(interpolation=None)
    entry.optionxform = str
    entry.read(DESKTOP_FILE)
    return os.path.basename(DESKTOP_FILE).removesuffix(".desktop"), entry["Desktop Entry"]["StartupWMClass"]


def x11_reference(d):
    """The window on X11 as every other test sees it, and its WM_CLASS; then
    closed as a window manager closes it."""
    d.start_program()
    image = d.screenshot(os.path.join(d.artifacts, "x11.png"))
    out = subprocess.run(["xprop", "-id", str(d.window), "WM_CLASS"], env=d.env, check=True, timeout=10,
                         stdout=subprocess.PIPE).stdout.decode()
    d.close_window()
    code = d.wait_program_exit(timeout=20)
    check(code == 0, f"the program on X11 ended with {code} on closing its window")
    d.app, d.window = None, None
    port_gone(d)
    return image, re.findall(r'"([^"]*)"', out)


def client_area(image):
    """The box (left, top, width, height) of the window's background colour
    on the compositor's screen: the client area, whose edges are all
    background."""
    ys, xs = np.nonzero(np.all(image == desk.BACKGROUND, axis=2))
    if len(xs) == 0:
        return None
    return int(xs.min()), int(ys.min()), int(xs.max() - xs.min() + 1), int(ys.max() - ys.min() + 1)


class WaylandProgram:
    """One run of the program as a Wayland client, with the Wayland requests
    it makes logged on its standard error."""

    def __init__(self, d, env, label):
        self.d, self.label = d, label
        env = dict(env, WAYLAND_DEBUG="client")
        self.process = d._start(label, [d.program], env=env)
        d.app = self.process  # stopped when the desk closes
        ports = wait_until(lambda: self.alive() and program_ports(d), timeout=30, what="the program's MIDI port")
        check(len(ports) == 1, f"the program has MIDI ports {ports}")
        self.port = ports[0]
        log(f"{label}: MIDI port {self.port}")

        # Shown once its background colour spans most of a client area on
        # the screen.
        def shown():
            self.alive()
            image = d.screenshot(window=d.weston_window())
            box = client_area(image)
            return box if box and box[2] > window.CLIENT_SIZE[0] // 2 and box[3] > window.CLIENT_SIZE[1] // 2 \
                and tuple(image[box[1] + 4, box[0] + 4]) == desk.BACKGROUND else None
        self.box = wait_until(shown, timeout=30, step=0.2, what="the program's window on weston's screen")

    def alive(self):
        if self.process.poll() is not None:
            raise desk.Failure(f"the program ended at start with code {self.process.returncode}: "
                               + self.d.log_of(self.label)[-2000:])
        return True

    def requests(self, name):
        """The arguments of each xdg_toplevel request `name` it made."""
        return re.findall(r"-> xdg_toplevel@\d+\." + name + r"\(\"([^\"]*)\"\)", self.d.log_of(self.label))

    def screenshot(self, path=None):
        """The client area as it is on the screen now; where it stands there
        is taken anew for the clicks that follow."""
        image = self.d.screenshot(path=path, window=self.d.weston_window())
        self.box = client_area(image)
        check(self.box is not None, "the program's window is not on weston's screen")
        left, top, width, height = self.box
        return image[top:top + height, left:left + width]

    def click(self, x, y, button=1):
        """Clicks at x, y of the client area (also where that lies in the
        title bar above it)."""
        left, top, _, _ = self.box
        self.d.xdotool("mousemove", "--window", self.d.weston_window(), left + x, top + y, "click", button)

    def pointer_off(self):
        self.d.xdotool("mousemove", "--window", self.d.weston_window(), 2, 2)


def check_app_id(program, desktop_id, startup_class, wm_class):
    app_ids, titles = program.requests("set_app_id"), program.requests("set_title")
    log(f"app id {app_ids}, title {titles}; X11 WM_CLASS {wm_class}; desktop file {desktop_id}, "
        f"StartupWMClass {startup_class}")
    check(app_ids == [desktop_id], f"the program gave weston the app id {app_ids}, not {desktop_id!r}")
    check(titles == [desk.WINDOW_TITLE], f"the program gave weston the title {titles}")
    check(startup_class == desktop_id, f"the menu entry's StartupWMClass is {startup_class!r}")
    check(wm_class[-1:] == [desktop_id], f"the program's WM_CLASS on X11 is {wm_class}")


def check_drawn_as_on_x11(program, x11_image):
    image = program.screenshot(os.path.join(program.d.artifacts, "wayland.png"))
    log(f"client area on weston's screen at {program.box}")
    check(program.box[2:] == window.CLIENT_SIZE,
          f"the client area on Wayland is {program.box[2]} x {program.box[3]}, not {window.CLIENT_SIZE}")
    check_layout(image)
    differ = np.any(image != x11_image, axis=2)
    log(f"{int(differ.sum())} of {differ.size} pixels differ from the window on X11")
    left, top, width, height = window.PLACE["ImageKeyboard"]
    check(not differ[top:top + height, left:left + width].any(), "the keyboard picture is drawn otherwise than on X11")
    check(differ.mean() < 0.001, f"{differ.mean():.2%} of the client area is drawn otherwise than on X11")


def check_key_heard(d, program, note):
    before = len(d.midi())
    clicked = time.monotonic()
    x, y = window.key_point(note)
    program.click(16 + x, 16 + y)
    heard = d.recorder.between(clicked + 0.05, clicked + 0.65)
    events = d.midi_after(before + 1)[before:]
    level, pitch = sound.level_db(heard), sound.pitch_note(heard)
    log(f"key {note}: {hexes(events)}, level {level:.1f} dBFS, pitch {pitch if pitch is None else round(pitch, 2)}")
    check(hexes(events) == [f"90 {note:02X} 32"], f"key {note} sent {hexes(events)}")
    check(level > sound.AUDIBLE_DB, f"key {note} is not heard: {level:.1f} dBFS")
    check(pitch is not None and abs(pitch - note) < 0.5, f"key {note} sounds at note {pitch}")
    program.click(*window.centre("ButtonQuiet"))
    d.midi_settled(quiet=0.3)


def check_run(d, program):
    """Types the rule "any neighbors" into the rule list and presses Run:
    every cell is live from the first generation on, so each of the 40 rows
    is yellow in the sounding columns and silver elsewhere, and each
    generation sends the same chord."""
    program.click(*window.edit_field("ComboBoxNeighbors"))
    d.key("ctrl+a")
    d.type("any neighbors")
    time.sleep(0.3)
    before = len(d.midi())
    pressed = time.monotonic()
    program.click(*window.centre("ButtonRun"))
    events = d.wait_for_run(pressed)[before:]
    program.pointer_off()
    time.sleep(0.3)
    image = program.screenshot(os.path.join(d.artifacts, "wayland-run.png"))
    left, top, _, _ = window.PLACE["PaintBox1"]
    wrong = []
    for generation in range(1, window.GENERATIONS + 1):
        for j in range(window.CELLS):
            x1, y1, x2, y2 = window.square(j, generation)
            colours = {tuple(p) for p in image[top + y1:top + y2, left + x1:left + x2].reshape(-1, 3)}
            if colours != {window.YELLOW if j % 5 == 0 else window.SILVER}:
                wrong.append((generation, j, sorted(colours)[:2]))
    chords = [hexes(chord) for chord in desk.chords(events)]
    log(f"run: {len(chords)} chords, {len(wrong)} squares not as the rule makes them")
    check(not wrong, f"the grid is not filled as the rule makes it: {wrong[:3]}")
    check(len(chords) == window.GENERATIONS and all(chord == CHORD for chord in chords),
          f"the run sent {len(chords)} chords, the first {chords[:1]}")


def check_saved(d, program):
    """Saves the run just played from the grid's context menu, a popup on
    Wayland, through the file dialog, a window of its own there: the file
    holds the run's 40 chords."""
    x, y = 48 + 230, 160 + 200
    program.click(x, y, button=3)
    time.sleep(0.8)
    program.d.screenshot(os.path.join(d.artifacts, "wayland-menu.png"), window=d.weston_window())
    # The menu opens at the pointer; its first row is the MIDI file.
    program.click(x + 40, y + 12)
    wait_until(lambda: any(title.startswith("Save Run as MIDI File") for title in program.requests("set_title")),
               timeout=15, what="the file dialog on weston")
    time.sleep(1.0)
    program.d.screenshot(os.path.join(d.artifacts, "wayland-dialog.png"), window=d.weston_window())
    path = os.path.join(d.tmp, "wayland-run.mid")
    d.key("ctrl+a")
    d.type(path)
    d.key("Return")
    wait_until(lambda: os.path.exists(path) and os.path.getsize(path) > 0, timeout=15, what=f"{path} to be written")
    notes = [event for event in savedrun.read(path)["events"] if event[1] == "note_on" and event[4] > 0]
    log(f"saved on Wayland: {path}, {len(notes)} note-ons")
    check(len(notes) == window.GENERATIONS * len(CHORD),
          f"the file saved on Wayland holds {len(notes)} note-ons, not the run's {window.GENERATIONS} chords")


def check_ended(program, how):
    try:
        code = program.process.wait(timeout=20)
    except subprocess.TimeoutExpired:
        raise desk.Failure(f"{how} did not end the program within 20 s")
    log(f"{how}: exit code {code}")
    check(code == 0, f"{how} ended the program with exit code {code}")
    port_gone(program.d)


def program_ports(d):
    """The program's MIDI ports on JACK. The client has the program's name,
    or that name numbered where JACK still holds the name for the client of
    a program that ended a moment ago."""
    return [port for port in d.jack_ports()
            if re.fullmatch(re.escape(desk.PORT_NAME) + r"(-\d+)?:" + re.escape(desk.PORT_NAME), port)]


def port_gone(d):
    """Waits until JACK has let go of the ended program's port, so that the
    next start's port is the only one."""
    wait_until(lambda: not program_ports(d), timeout=30, step=0.2, what="the ended program's MIDI port to go")


def body(d):
    desktop_id, startup_class = desktop_entry()
    d.start_all()
    x11_image, wm_class = x11_reference(d)
    env = d.start_weston()

    program = WaylandProgram(d, env, "zandrel-wayland")
    messages = d.program_messages(program.label)
    check(messages == [], f"the program reported missing outputs: {messages}")
    check_app_id(program, desktop_id, startup_class, wm_class)
    program.pointer_off()
    check_drawn_as_on_x11(program, x11_image)
    subprocess.run(["jack_connect", program.port, "e2e-dump:input"], env=d.env, check=True, timeout=10)
    check_key_heard(d, program, 60)
    check_run(d, program)
    check_saved(d, program)

    # The close button: the last of the title bar's, at its right end.
    program.click(window.CLIENT_SIZE[0] - 10, -TITLE_BAR // 2)
    check_ended(program, "the close button")

    program = WaylandProgram(d, env, "zandrel-sigterm")
    program.process.send_signal(signal.SIGTERM)
    check_ended(program, "SIGTERM")


if __name__ == "__main__":
    desk.run_test(body)
