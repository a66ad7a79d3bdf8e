# SPDX-FileCopyrightText: 2026 The Zandrel developers
# SPDX-License-Identifier: GPL-3.0-or-later

"""The window after a run, as a screenshot shows it: every control where the
layout puts it, and the grid's 40 rows of squares in the colours of their
cells, each row following from the one above under the chosen rule, and
each row's yellow squares being exactly the notes that its generation sent.

The run uses the rule "1 or 2 NEIGHBORS", typed into the rule list, and the
sampling interval 2, set with the slider's arrow keys."""

import os
import shutil
import time

import numpy as np

import desk
import window
from desk import check, hexes, log
from run_test import choose_rule

INTERVAL = 2
LIVE_SUMS = {1, 2}
OPAQUE = ["ImageKeyboard", "RadioGroupKeyStrike", "ComboBoxPatch", "ButtonQuiet", "EditGeneration",
          "ComboBoxNeighbors", "ButtonRun", "RadioGroupKeySustain"]


def ink_box(image, name, margin=4):
    """The bounding box (x1, y1, x2, y2, exclusive ends) of what is drawn
    on the window's background in and around a control, leaving out the
    places of other controls."""
    left, top, width, height = window.PLACE[name]
    x0, y0 = max(left - margin, 0), max(top - margin, 0)
    x1, y1 = min(left + width + margin, image.shape[1]), min(top + height + margin, image.shape[0])
    ink = np.any(image[y0:y1, x0:x1] != window.BACKGROUND, axis=2)
    for other, ol, ot, ow, oh in window.CONTROLS:
        if other != name:
            ink[max(ot - y0, 0):max(ot + oh - y0, 0), max(ol - x0, 0):max(ol + ow - x0, 0)] = False
    ys, xs = np.nonzero(ink)
    if len(xs) == 0:
        return None
    return x0 + xs.min(), y0 + ys.min(), x0 + xs.max() + 1, y0 + ys.max() + 1


def share_of(image, name, colour, tolerance=3):
    """The share of a control's pixels in its colour (give or take the
    style's slight shading of a frame's inside)."""
    left, top, width, height = window.PLACE[name]
    region = image[top:top + height, left:left + width].astype(int)
    return float(np.mean(np.all(np.abs(region - colour) <= tolerance, axis=2)))


def check_layout(image):
    check(tuple(image.shape[1::-1]) == window.CLIENT_SIZE,
          f"the client area is {image.shape[1]} x {image.shape[0]}, not {window.CLIENT_SIZE}")
    for x, y in [(4, 4), (8, 300), (730, 590), (560, 100), (720, 250), (30, 580)]:
        check(tuple(image[y, x]) == window.BACKGROUND, f"the window's background at {x}, {y} is {image[y, x]}")
    for name in OPAQUE:
        left, top, width, height = window.PLACE[name]
        box = ink_box(image, name)
        check(box == (left, top, left + width, top + height),
              f"{name} is drawn at {box}, not at {(left, top, left + width, top + height)}")
    for name in ["TrackBarLoudness", "TrackBarInterval"]:
        left, top, width, height = window.PLACE[name]
        box = ink_box(image, name)
        check(box is not None and box[0] >= left and box[1] >= top and box[2] <= left + width
              and box[3] <= top + height, f"{name} is drawn at {box}, outside {window.PLACE[name]}")
    for name in ["Label1", "Label2"]:
        left, top, width, height = window.PLACE[name]
        box = ink_box(image, name)
        # A label's text starts at its left edge and stays in its height.
        check(box is not None and left <= box[0] <= left + 2 and box[1] >= top and box[3] <= top + height,
              f"{name}'s text is drawn at {box}, not from {left}, {top} in a height of {height}")
    for name in ["RadioGroupKeyStrike", "RadioGroupKeySustain"]:
        check(share_of(image, name, window.GROUP_COLOUR) > 0.5, f"{name} is not in its colour")
    check(share_of(image, "ComboBoxPatch", window.PATCH_LIST_COLOUR) > 0.3, "the instrument list is not in its colour")

    # The keys of the picture stand where the hit geometry finds them, dark
    # or light, or yellow while their note sounds.
    lit = set()
    for note, left, right in window.BLACK_KEY_ZONES:
        pixel = image[16 + 80, 16 + (left + right) // 2]
        if tuple(pixel) == window.YELLOW:
            lit.add(note)
        else:
            check(pixel.max() < 80, f"black key {note} is not drawn dark at its zone: {pixel}")
    for note in window.WHITE_KEY_NOTES:
        x, _ = window.key_point(note)
        pixel = image[16 + 108, 16 + x]
        if tuple(pixel) == window.YELLOW:
            lit.add(note)
        else:
            check(pixel.min() > 200, f"white key {note} is not drawn light: {pixel}")
    return lit


def read_grid(image):
    """The cells of the 40 drawn generations, live or dead, from the squares'
    colours; checks that every square is of one colour, the right one for
    its column."""
    left, top, width, height = window.PLACE["PaintBox1"]
    box = image[top:top + height, left:left + width]
    rows = []
    for generation in range(1, window.GENERATIONS + 1):
        row = []
        for j in range(window.CELLS):
            x1, y1, x2, y2 = window.square(j, generation)
            colours = {tuple(p) for p in box[y1:y2, x1:x2].reshape(-1, 3)}
            check(len(colours) == 1, f"the square of cell {j} in generation {generation} is not of one colour: "
                  f"{sorted(colours)[:4]}")
            colour = colours.pop()
            sampled = j % INTERVAL == 0
            allowed = (window.YELLOW, window.BLACK) if sampled else (window.SILVER, window.GREY)
            check(colour in allowed, f"cell {j} of generation {generation} is {colour}, "
                  f"expected one of {allowed}")
            row.append(colour in (window.YELLOW, window.SILVER))
        rows.append(row)
    grid_right, grid_bottom = 49 * window.CELLS // 5, 49 * (window.GENERATIONS + 1) // 5
    check(grid_right == 460 and grid_bottom == 401, "the grid's extent")
    for name, region in [("the strip above the first row", box[0:9, :]),
                         ("the paint box right of the grid", box[:, grid_right:]),
                         ("the paint box below the grid", box[grid_bottom:, :])]:
        check(np.all(region == window.BACKGROUND), f"{name} is not the background colour")
    return rows


def next_row(row):
    n = len(row)
    return [(row[j - 1] + row[j] + row[(j + 1) % n]) in LIVE_SUMS for j in range(n)]


def body(d):
    d.start_all()
    d.start_program()
    choose_rule(d, "1 or 2")
    d.key("Home")  # shows the list's text from its start; no edit
    d.click(*window.slider_handle("TrackBarInterval", 5, 1, 10))
    d.key("Left", "Left", "Left")
    time.sleep(0.3)
    check(d.midi() == [], f"setting up the run sent {hexes(d.midi())}")

    pressed = time.monotonic()
    d.click(*window.centre("ButtonRun"))
    events = d.wait_for_run(pressed)
    d.move(720, 585)  # the pointer off the controls
    time.sleep(0.3)
    shot = os.path.join(d.artifacts, "screenshot.png")
    image = d.screenshot(shot)
    if d.options.screenshot:
        shutil.copy(shot, d.options.screenshot)
    x, y, w, h = d.window_geometry()
    log(f"window at {x}, {y}, client area {w} x {h}; screenshot {shot}")

    lit = check_layout(image)
    rows = read_grid(image)
    for generation in range(1, window.GENERATIONS):
        check(next_row(rows[generation - 1]) == rows[generation],
              f"generation {generation + 1} does not follow from generation {generation} under the rule")

    # Each generation's yellow squares are the notes it sent, in order.
    expected = [[f"90 {j + 35:02X} 32" for j in range(window.CELLS) if row[j] and j % INTERVAL == 0]
                for row in rows]
    sent = [hexes(chord) for chord in desk.chords(events)]
    check(sent == [chord for chord in expected if chord],
          f"the notes sent differ from the yellow squares: {len(sent)} chords sent, "
          f"{len([c for c in expected if c])} rows with yellow squares")
    # The keys lit are notes the run played that still sound: the 40th
    # generation's at least, struck a moment before the screenshot.
    played = {int(e.split()[1], 16) for chord in sent for e in chord}
    last = {int(e.split()[1], 16) for e in expected[-1]}
    check(lit <= played, f"keys {sorted(lit - played)} are lit, but the run never played them")
    check(last <= lit, f"the last chord's keys {sorted(last - lit)} are not lit")
    live = sum(map(sum, rows))
    log(f"grid: 40 rows read, {live} live cells, {sum(len(c) for c in sent)} notes sent")
    desk.check_channel_one_only(events)


if __name__ == "__main__":
    desk.run_test(body)
