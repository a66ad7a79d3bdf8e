// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

namespace midi {
struct MidiState;
}

namespace keyboard {

enum class StrikeMode { Click = 0, Move = 1 };

// The keyboard's part of the program's state. A test makes a fresh one.
struct KeyboardState {
    int CurrentNote = 0; // the note of the latest hit test, 0 off the keys
    int LastKeyNote = 0; // the note struck last, in either mode
};

// The hit test: the note at picture position x, y (0 off the keys), also kept
// in CurrentNote.
int KeyNoteAt(KeyboardState& state, int x, int y);

// Strikes the key at x, y: in Click mode any key, in Move mode only a key that
// differs from the one struck last. Off the keys nothing is sent.
void PlayKeyAt(KeyboardState& state, midi::MidiState& midi, StrikeMode mode, int x, int y);

// Strikes note as a key of the picture does: a note-on at the current
// loudness, remembered as the note struck last.
void StrikeNote(KeyboardState& state, midi::MidiState& midi, int note);

// The two mouse handlers of the picture: a press plays in Click mode, a move
// plays in Move mode.
void ImageKeyboardMouseDown(KeyboardState& state, midi::MidiState& midi, StrikeMode mode, int x, int y);
void ImageKeyboardMouseMove(KeyboardState& state, midi::MidiState& midi, StrikeMode mode, int x, int y);

} // namespace keyboard
