// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "keyboard/keycursor.h"

#include "midi/register.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace keyboard {

namespace {

// Moves a cursor along the playable notes, names a note in words, and converts between notes and
// key indexes counted from zero. The range from midi::FirstNote to midi::LastNote bounds the
// cursor and decides which notes have a name or an index.
constexpr std::array<std::string_view, 12> PitchNames
    = {"C", "C sharp", "D", "D sharp", "E", "F", "F sharp", "G", "G sharp", "A", "A sharp", "B"};

bool hasKey(int note)
{
    return note >= midi::FirstNote && note <= midi::LastNote;
}

} // namespace

bool moveCursor(KeyCursor& cursor, CursorMove move)
{
    int note = cursor.note;
    switch (move) {
    case CursorMove::Down:
        note -= 1;
        break;
    case CursorMove::Up:
        note += 1;
        break;
    case CursorMove::Lowest:
        note = midi::FirstNote;
        break;
    case CursorMove::Highest:
        note = midi::LastNote;
        break;
    }
    // At either end a further step is pulled back, so the note stays as it was and the result is
    // false.
    note = std::clamp(note, midi::FirstNote, midi::LastNote);
    const bool moved = note != cursor.note;
    cursor.note = note;
    return moved;
}

std::string keyName(int note)
{
    if (!hasKey(note))
        return {};
    const std::string_view pitch = PitchNames[static_cast<std::size_t>(note % 12)];
    // A sharp's word stands apart from the octave: "C sharp 4", but "C4".
    std::string name(pitch);
    if (pitch.size() > 1)
        name += ' ';
    // Note 61 gives 61 / 12 - 1 = 4, hence "C sharp 4, 61"; note 60 gives "C4, 60".
    name += std::to_string(note / 12 - 1) + ", " + std::to_string(note);
    return name;
}

std::optional<int> noteOfKeyIndex(int index)
{
    if (index < 0 || index >= KeyCount)
        return std::nullopt;
    return midi::FirstNote + index;
}

std::optional<int> keyIndexOfNote(int note)
{
    if (!hasKey(note))
        return std::nullopt;
    return note - midi::FirstNote;
}

} // namespace keyboard
