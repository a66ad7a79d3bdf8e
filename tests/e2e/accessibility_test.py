# SPDX-FileCopyrightText: 2026 The Zandrel developers
# SPDX-License-Identifier: GPL-3.0-or-later

"""The program as a screen reader finds it, read from outside its process
over the accessibility bus (Debian's at-spi2-core) with pyatspi, as Orca
reads it: every control's name and role, a key's press heard and seen on
the MIDI port and its pressed state while lit, the grid's table after a run
cell by cell against the screenshot, the Tab order, and the keys played
without a mouse; then Orca itself (Debian's orca, its debug log) as Tab goes
round the window, presenting each control by name, and each key by its own
as the cursor moves."""

import os
import re
import time

import numpy as np

import desk
import sound
import window
import window_test
from desk import check, hexes, log
from run_test import choose_rule

# The frame of the key cursor (keyboard/picture.h).
CURSOR = (220, 40, 0)

# The window's controls as a screen reader lists them, in creation order.
CONTROLS = [
    ("panel", "Keyboard"),
    ("table", "Grid"),
    ("label", "Volume"),
    ("label", "Sampling Interval"),
    ("panel", " Key Strike  "),
    ("combo box", "Instrument"),
    ("push button", " Quiet "),
    ("text", "Generation"),
    ("combo box", "Rule"),
    ("push button", "Run"),
    ("panel", " Key Sustain "),
    ("slider", "Volume"),
    ("slider", "Sampling Interval"),
]

# Where Tab takes the focus from the keyboard picture: each control, and
# inside it what holds the focus (the key under the cursor, a radio button).
TAB_ORDER = [
    ("Grid", None),
    (" Key Strike  ", "Click"),
    ("Instrument", "Instrument"),
    (" Quiet ", None),
    ("Generation", None),
    ("Rule", "Rule"),
    ("Run", None),
    (" Key Sustain ", "Yes"),
    ("Volume", None),
    ("Sampling Interval", None),
    ("Keyboard", "C4, 60"),
]


def key_name(note):
    names = ["C", "C sharp", "D", "D sharp", "E", "F", "F sharp", "G", "G sharp", "A", "A sharp", "B"]
    pitch = names[note % 12]
    return f"{pitch}{' ' if ' ' in pitch else ''}{note // 12 - 1}, {note}"


class Reader:
    """The program's window over AT-SPI."""

    def __init__(self, pyatspi, app_pid):
        self.pyatspi = pyatspi
        self.frame = self._frame(app_pid)

    def _frame(self, pid):
        def found():
            for app in self.pyatspi.Registry.getDesktop(0):
                if app is not None and app.get_process_id() == pid:
                    frames = [child for child in app if child is not None and child.name == desk.WINDOW_TITLE]
                    if frames:
                        return frames[0]
            return None
        return desk.wait_until(found, timeout=20, step=0.2, what="the program on the accessibility bus")

    def children(self, acc=None):
        acc = acc or self.frame
        return [acc.getChildAtIndex(i) for i in range(acc.childCount)]

    def control(self, role, name):
        for child in self.children():
            if child.getRoleName() == role and child.name == name:
                return child
        raise desk.Failure(f"no {role} named {name!r} in the window")

    def states(self, acc):
        return set(acc.getState().getStates())

    def focused(self, acc):
        return self.pyatspi.STATE_FOCUSED in self.states(acc)

    def focus(self):
        """The control that has the focus, and the name of what holds it
        inside (a key, a radio button, a list's field), or None."""
        for child in self.children():
            inner = [c for c in self.children(child) if c is not None and self.focused(c)]
            if self.focused(child) or inner:
                return child.name, (inner[0].name if inner else None)
        return None

    def key(self, note):
        return self.control("panel", "Keyboard").getChildAtIndex(note - 35)

    def pressed(self, note):
        return self.pyatspi.STATE_PRESSED in self.states(self.key(note))


def check_names_and_roles(r):
    found = [(c.getRoleName(), c.name) for c in r.children()]
    check(found == CONTROLS, f"the window's controls are {found}")
    check(r.frame.getRoleName() == "frame", f"the window is a {r.frame.getRoleName()}")
    keys = r.control("panel", "Keyboard")
    check(keys.childCount == 47, f"the keyboard has {keys.childCount} children")
    for note in range(35, 82):
        key = keys.getChildAtIndex(note - 35)
        check(key.name == key_name(note) and key.getRoleName() == "push button",
              f"key {note} is a {key.getRoleName()} named {key.name!r}")
        action = key.queryAction()
        check([action.getName(i) for i in range(action.nActions)] == ["Press"], f"key {note}'s actions")
    check(keys.getChildAtIndex(60 - 35).name == "C4, 60" and keys.getChildAtIndex(61 - 35).name == "C sharp 4, 61",
          "the names of 60 and 61")
    # A key's rectangle is its own, where the picture draws it.
    x0, y0 = r.frame.queryComponent().getExtents(r.pyatspi.DESKTOP_COORDS)[:2]
    extents = keys.getChildAtIndex(61 - 35).queryComponent().getExtents(r.pyatspi.DESKTOP_COORDS)
    black = dict((n, (left, right)) for n, left, right in window.BLACK_KEY_ZONES)[61]
    check((extents.x - x0, extents.y - y0, extents.width, extents.height) == (16 + black[0] + 1, 16 + 60, 8, 45),
          f"key 61 lies at {extents}")
    for name, value in [("Volume", 50), ("Sampling Interval", 5)]:
        slider = r.control("slider", name)
        current = slider.queryValue().currentValue
        check(current == value, f"the {name} slider says {current}")
        labels = [rel for rel in slider.getRelationSet()
                  if rel.getRelationType() == r.pyatspi.RELATION_LABELLED_BY]
        check(labels and labels[0].getTarget(0).name == name, f"the {name} slider is not labelled by its label")
    for name, text in [("Instrument", "Acoustic grand piano"), ("Rule", "0 NEIGHBORS")]:
        field = [c for c in r.children(r.control("combo box", name)) if c.getRoleName() == "text"]
        value = field[0].queryText().getText(0, -1) if field else None
        check(value == text, f"the {name} list holds {value!r}, not {text!r}")


def check_tab_order(d, r):
    check(r.focus() == ("Keyboard", "C4, 60"), f"at start the focus is on {r.focus()}")
    for expected in TAB_ORDER:
        d.key("Tab")
        desk.wait_until(lambda: r.focus() == expected, timeout=5, what=f"Tab to reach {expected}: on {r.focus()}")
    log("Tab went round:", ", ".join(name for name, _ in TAB_ORDER))


def picture_of(image):
    left, top, width, height = window.PLACE["ImageKeyboard"]
    return image[top:top + height, left:left + width]


def cursor_pixels(image):
    return np.all(picture_of(image) == CURSOR, axis=2)


def lighted_part(note):
    """A key's lighted part in picture coordinates, x1, y1, x2, y2
    exclusive (keyboard/geometry.h)."""
    for black, left, right in window.BLACK_KEY_ZONES:
        if black == note:
            return left + 1, 60, right, 105
    separators = [32, 49, 65, 82, 98, 115, 131, 148, 165, 181, 198, 214, 231, 247, 264, 280, 297, 314, 330, 347,
                  363, 380, 396, 413, 430, 446, 463, 479, 496]
    i = window.WHITE_KEY_NOTES.index(note)
    return separators[i] + 1, 105, separators[i + 1], 126


def check_cursor_drawn(image, note, where):
    x1, y1, x2, y2 = lighted_part(note)
    mask = cursor_pixels(image)
    expected = np.zeros_like(mask)
    expected[y1:y2, x1:x2] = True
    expected[y1 + 2:y2 - 2, x1 + 2:x2 - 2] = False
    check(np.array_equal(mask, expected), f"{where}: the cursor's frame is not exactly on key {note}: "
          f"{int(mask.sum())} pixels of its colour, {int(expected.sum())} expected")


def check_keys_without_mouse(d, r):
    """From the keyboard picture, with the focus come round by Tab."""
    check(r.focus() == ("Keyboard", "C4, 60"), f"the focus is on {r.focus()}")
    check_cursor_drawn(d.screenshot(), 60, "after Tab")
    before = len(d.midi())
    strokes = [(["Right", "Right", "space"], 62), (["Home", "Return"], 35), (["End", "Left", "space"], 80)]
    for keys, note in strokes:
        d.key(*keys)
        desk.wait_until(lambda: r.focus() == ("Keyboard", key_name(note)), timeout=5,
                        what=f"the key {note} to hold the focus: {r.focus()}")
    d.key("a")  # musical typing plays on: C4
    events = d.midi_after(before + 4)[before:]
    check(hexes(events) == ["90 3E 32", "90 23 32", "90 50 32", "90 3C 32"],
          f"the keys struck without a mouse sent {hexes(events)}")
    time.sleep(0.3)
    check_cursor_drawn(d.screenshot(), 80, "on key 80")
    # A click makes the picture as it always was: no cursor.
    d.click_key(*window.key_point(36))
    desk.wait_until(lambda: not cursor_pixels(d.screenshot()).any(), timeout=5, what="the cursor to go after a click")
    d.click(*window.centre("ButtonQuiet"))
    d.midi_after(before + 5 + 94)
    time.sleep(0.3)


def check_press_action(d, r):
    """A key's action plays it as a click does: heard at its pitch, sent at
    the current loudness; the key is pressed while lit, and so on the
    screen."""
    note = 69
    check(not r.pressed(note), "key 69 is pressed before it sounds")
    before = len(d.midi())
    pressed = time.monotonic()
    check(r.key(note).queryAction().doAction(0), "the key's action was refused")
    events = d.midi_after(before + 1)[before:]
    check(hexes(events) == ["90 45 32"], f"the key's action sent {hexes(events)}")
    heard = d.recorder.between(pressed + 0.05, pressed + 0.65)
    pitch = sound.pitch_note(heard)
    check(sound.level_db(heard) > sound.AUDIBLE_DB and pitch is not None and abs(pitch - note) < 0.5,
          f"the key's action is heard at {pitch}, {sound.level_db(heard):.1f} dBFS")
    check(r.pressed(note), "key 69 is not pressed while it sounds")
    x, _ = window.key_point(note)
    # Above the key's letter, as window_test looks at the white keys.
    check(tuple(d.screenshot()[16 + 108, 16 + x]) == window.YELLOW, "key 69 is not lit while pressed")
    d.click(*window.centre("ButtonQuiet"))
    desk.wait_until(lambda: not r.pressed(note), timeout=5, what="key 69 to be no longer pressed after Quiet")
    log(f"key 69's action: sent, heard at {pitch:.2f}, pressed while lit")
    d.midi_after(before + 1 + 94)
    time.sleep(0.3)


def check_table(d, r):
    """A run of "1 or 2 NEIGHBORS" at interval 2, read cell by cell from the
    table against the screenshot."""
    table = r.control("table", "Grid").queryTable()
    check((table.nRows, table.nColumns) == (0, 47), f"before a run the table is {table.nRows} x {table.nColumns}")
    choose_rule(d, "1 or 2")
    d.key("Home")
    d.click(*window.slider_handle("TrackBarInterval", 5, 1, 10))
    d.key("Left", "Left", "Left")
    time.sleep(0.3)
    pressed = time.monotonic()
    d.click(*window.centre("ButtonRun"))
    d.wait_for_run(pressed)
    d.move(720, 585)
    time.sleep(0.3)
    image = d.screenshot(os.path.join(d.artifacts, "after-run.png"))
    window_test.INTERVAL = 2
    rows = window_test.read_grid(image)
    check((table.nRows, table.nColumns) == (40, 47), f"after a run the table is {table.nRows} x {table.nColumns}")
    for row in range(40):
        check(table.getRowDescription(row) == f"Generation {row + 1}", f"row {row}'s header")
        for column in range(47):
            shows = "dead"
            if rows[row][column]:
                shows = "live, sounding" if column % 2 == 0 else "live"
            name = table.getAccessibleAt(row, column).name
            check(name == shows, f"cell {row}, {column} reads {name!r}, the screenshot shows {shows!r}")
    for column in range(47):
        check(table.getColumnDescription(column) == str(35 + column), f"column {column}'s header")
        header = table.getColumnHeader(column)
        check(header is not None and header.name == str(35 + column), f"column {column}'s header cell")
    check(table.getAccessibleAt(40, 0) is None and table.getAccessibleAt(0, 47) is None,
          "a cell outside the table is answered")
    log(f"table: 40 x 47 cells read, {sum(map(sum, rows))} live")


def orca_focus(debug_file):
    """Where Orca's focus went, in order: each object as Orca names it, its
    role and its own name ("[slider | Volume]"), whatever labels it."""
    with open(debug_file, errors="replace") as f:
        return re.findall(r"Changing locusOfFocus from .*? to \[(.*?) \| (.*)\]\. Notify", f.read())


def check_orca(d):
    """Orca, as Tab goes round the window, presents each control by name,
    and each key by its own as the cursor moves over the keyboard."""
    debug_file = os.path.join(d.artifacts, "orca-debug.txt")
    desk.start_orca(d, debug_file)
    time.sleep(1.0)
    seen, focused = len(desk.braille_lines(debug_file)), len(orca_focus(debug_file))
    # The keys pressed, the object Orca's focus goes to (None: any name) and
    # what one of its braille lines then holds. A slider's line shows the
    # label beside it, so its own name is looked for in Orca's focus.
    steps = [(["Tab"], ("table cell", None), ["Grid table"]),
             (["Tab"], ("radio button", "Click"), ["Key Strike   panel", "Click radio button"]),
             (["Tab"], ("combo box", "Instrument"), ["Instrument", "Acoustic grand piano"]),
             (["Tab"], ("push button", " Quiet "), [" Quiet  push button"]),
             (["Tab"], ("text", "Generation"), ["Generation"]),
             (["Tab"], ("combo box", "Rule"), ["Rule", "1 or 2 NEIGHBORS"]),
             (["Tab"], ("push button", "Run"), ["Run push button"]),
             (["Tab"], ("radio button", "Yes"), ["Key Sustain  panel", "Yes radio button"]),
             (["Tab"], ("slider", "Volume"), ["frame Volume 50 slider"]),
             (["Tab"], ("slider", "Sampling Interval"), ["frame Sampling Interval 2 slider"]),
             # The cursor is where the keys played without a mouse left it.
             (["Tab"], ("push button", key_name(80)), [f"Keyboard panel {key_name(80)} push button"]),
             (["Left"] * 19, ("push button", key_name(61)), [f"Keyboard panel {key_name(61)} push button"])]
    for keys, focus, wanted in steps:
        d.key(*keys)

        def presents():
            now = orca_focus(debug_file)[focused:]
            lines = desk.braille_lines(debug_file)[seen:]
            return (now and now[-1][0] == focus[0] and focus[1] in (None, now[-1][1])
                    and [line for line in lines if all(w in line for w in wanted)])
        try:
            desk.wait_until(presents, timeout=10, step=0.2, what=f"Orca to present {focus} as {wanted}")
        except TimeoutError:
            raise desk.Failure(f"Orca did not present {focus} as {wanted}; its focus went to"
                               f" {orca_focus(debug_file)[focused:]}, it presented"
                               f" {desk.braille_lines(debug_file)[seen:]}")
        seen, focused = len(desk.braille_lines(debug_file)), len(orca_focus(debug_file))
    lines = desk.braille_lines(debug_file)
    with open(os.path.join(d.artifacts, "orca-braille.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")
    log(f"Orca presented every control and the keys; {len(lines)} braille lines kept")


def body(d):
    d.start_all()
    desk.start_accessibility_bus(d)
    desk.enable_accessibility(d)
    pyatspi = desk.use_accessibility_here(d)
    d.start_program()
    desk.focus_window(d)
    r = Reader(pyatspi, d.app.pid)
    # Until the focus moves by keyboard the picture shows no cursor.
    check(not cursor_pixels(d.screenshot()).any(), "the key cursor is drawn at start")
    check_names_and_roles(r)
    check_tab_order(d, r)
    check_keys_without_mouse(d, r)
    check_press_action(d, r)
    check_table(d, r)
    # The rest of the round starts from the keyboard picture again.
    d.click_key(*window.key_point(36))
    d.click(*window.centre("ButtonQuiet"))
    d.click_key(5, 5)
    check_orca(d)
    desk.check_channel_one_only(d.midi())


if __name__ == "__main__":
    desk.run_test(body)
