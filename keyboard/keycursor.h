// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <optional>
#include <string>

namespace keyboard {

// The keys of the picture without a mouse: a cursor on one key, which the
// arrow keys move and Space or Return strike, and the names a screen reader
// gives the keys.

inline constexpr int CursorStartNote = 60; // the note that A plays at start

enum class CursorMove { Down, Up, Lowest, Highest };

// The cursor's part of the keyboard's state. A test makes a fresh one.
struct KeyCursor {
    int note = CursorStartNote;
    // Whether it is drawn: only once the focus came by the keyboard, so that
    // a picture used with the mouse stays as it was.
    bool shown = false;
};

// Moves the cursor one key down or up, or to the lowest or highest key,
// staying on the keys. Answers whether it moved.
bool moveCursor(KeyCursor& cursor, CursorMove move);

// A key's name by its note, its octave numbered so that 60 is C4: "C4, 60",
// "C sharp 4, 61". Empty for a note without a key.
std::string keyName(int note);

// The key of each accessible child, 0 to 46 from the lowest key up, and back;
// empty outside the keys.
std::optional<int> noteOfKeyIndex(int index);
std::optional<int> keyIndexOfNote(int note);
inline constexpr int KeyCount = 47;

} // namespace keyboard
