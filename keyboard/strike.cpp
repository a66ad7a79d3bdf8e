// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "keyboard/strike.h"

#include "keyboard/geometry.h"
#include "midi/register.h"
#include "midi/vocabulary.h"

#include <cstdint>

namespace keyboard {

int KeyNoteAt(KeyboardState& state, int x, int y)
{
    state.CurrentNote = noteAt(x, y);
    return state.CurrentNote;
}

// The register's velocity is left as the loudness slider set it, so every key
// sounds at the current loudness.
void StrikeNote(KeyboardState& state, midi::MidiState& midi, int note)
{
    midi.MidiMessage.Status = midi::statusByte(midi::Status::NoteOn);
    midi.MidiMessage.Data1 = static_cast<std::uint8_t>(note);
    midi::SendShortMessage(midi, midi.MidiMessage.packed());
    state.LastKeyNote = note;
}

void PlayKeyAt(KeyboardState& state, midi::MidiState& midi, StrikeMode mode, int x, int y)
{
    const int note = KeyNoteAt(state, x, y);
    if (note == 0)
        return;
    switch (mode) {
    case StrikeMode::Click:
        StrikeNote(state, midi, note);
        break;
    case StrikeMode::Move:
        // Moving within one key, or back onto the key struck last, strikes
        // nothing.
        if (note != state.LastKeyNote)
            StrikeNote(state, midi, note);
        break;
    }
    // A mode that is neither (no item chosen) plays nothing.
}

void ImageKeyboardMouseDown(KeyboardState& state, midi::MidiState& midi, StrikeMode mode, int x, int y)
{
    if (mode == StrikeMode::Click)
        PlayKeyAt(state, midi, mode, x, y);
}

void ImageKeyboardMouseMove(KeyboardState& state, midi::MidiState& midi, StrikeMode mode, int x, int y)
{
    if (mode == StrikeMode::Move)
        PlayKeyAt(state, midi, mode, x, y);
}

} // namespace keyboard
