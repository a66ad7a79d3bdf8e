# SPDX-FileCopyrightText: 2026 The Zandrel developers
# SPDX-License-Identifier: GPL-3.0-or-later

"""The main window as its designer laid it out: where each control stands,
where each key of the keyboard picture is, and where each square of the grid
is drawn. All coordinates are pixels of the window's client area unless a
name says otherwise; sizes are width x height."""

# Name, left, top, width, height, in creation order.
CONTROLS = [
    ("ImageKeyboard", 16, 16, 525, 140),
    ("PaintBox1", 48, 160, 513, 409),
    ("Label1", 592, 416, 35, 13),
    ("Label2", 584, 480, 81, 13),
    ("RadioGroupKeyStrike", 576, 104, 129, 49),
    ("ComboBoxPatch", 568, 16, 145, 21),
    ("ButtonQuiet", 576, 168, 129, 65),
    ("EditGeneration", 576, 248, 121, 21),
    ("ComboBoxNeighbors", 576, 280, 121, 21),
    ("ButtonRun", 576, 312, 75, 25),
    ("RadioGroupKeySustain", 584, 360, 121, 33),
    ("TrackBarLoudness", 560, 440, 150, 33),
    ("TrackBarInterval", 568, 504, 150, 33),
]
PLACE = {name: (left, top, width, height) for name, left, top, width, height in CONTROLS}

CLIENT_SIZE = (734, 593)
BACKGROUND = (125, 129, 145)
GROUP_COLOUR = (171, 173, 184)
PATCH_LIST_COLOUR = (207, 208, 214)

YELLOW = (255, 255, 0)
SILVER = (192, 192, 192)
BLACK = (0, 0, 0)
GREY = (128, 128, 128)


def centre(name, dx=0, dy=0):
    left, top, width, height = PLACE[name]
    return left + width // 2 + dx, top + height // 2 + dy


def edit_field(name):
    """A point in the edit field of a drop-down list, left of its arrow."""
    left, top, width, height = PLACE[name]
    return left + width // 3, top + height // 2


def list_arrow(name):
    left, top, width, height = PLACE[name]
    return left + width - 8, top + height // 2


def slider_handle(name, value, minimum, maximum):
    """Roughly where the handle of a slider stands at value."""
    left, top, width, height = PLACE[name]
    return left + 6 + round((width - 12) * (value - minimum) / (maximum - minimum)), top + 12


# --- the keyboard picture (its own coordinates; it stands at 16, 16) --------

WHITE_KEY_NOTES = [35, 36, 38, 40, 41, 43, 45, 47, 48, 50, 52, 53, 55, 57,
                   59, 60, 62, 64, 65, 67, 69, 71, 72, 74, 76, 77, 79, 81]
# Black keys: note, and the hit zone left < x < right, for 59 < y < 105.
BLACK_KEY_ZONES = [
    (37, 61, 70), (39, 78, 87), (42, 111, 120), (44, 127, 136), (46, 144, 153),
    (49, 177, 186), (51, 194, 203), (54, 227, 236), (56, 243, 252), (58, 260, 269),
    (61, 293, 302), (63, 309, 318), (66, 343, 352), (68, 359, 368), (70, 376, 385),
    (73, 409, 418), (75, 425, 434), (78, 459, 468), (80, 475, 484),
]
WHITE_KEY_WIDTH = 16.57142857


def note_at(x, y):
    """The note of the key at picture position x, y; 0 off the keys."""
    note = 0
    if 32 < x < 496 and 59 < y < 126:
        note = WHITE_KEY_NOTES[int((x - 32) / WHITE_KEY_WIDTH)]
    if 59 < y < 105:
        for black, left, right in BLACK_KEY_ZONES:
            if left < x < right:
                note = black
    return note


def key_point(note):
    """A point well inside the key of note, in picture coordinates: the
    middle of a black key's zone, or the lower half of a white key."""
    for black, left, right in BLACK_KEY_ZONES:
        if black == note:
            return (left + right) // 2, 80
    i = WHITE_KEY_NOTES.index(note)
    return int(32 + WHITE_KEY_WIDTH * (i + 0.5)), 115


# --- the grid on PaintBox1 -------------------------------------------------

CELLS = 47
GENERATIONS = 40


def square(j, generation):
    """The square of cell j in a generation, in paint box coordinates:
    x1, y1 inclusive, x2, y2 exclusive."""
    return 49 * j // 5, 49 * generation // 5, 49 * (j + 1) // 5, 49 * (generation + 1) // 5
