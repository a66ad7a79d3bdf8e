// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "midi/instruments.h"

#include "midi/register.h"
#include "midi/vocabulary.h"

namespace midi {

void ComboBoxPatchChange(MidiState& state, int index)
{
    // With no entry selected (the user deleted characters in the edit field)
    // nothing is sent: the program number would be 0xFF, which every MIDI
    // device reads as System Reset. The program in use stays as it was.
    const int program = programForEntry(index);
    if (program < 0)
        return;
    state.ProgramNumber = program;
    state.MidiMessage.Status = statusByte(Status::ProgramChange);
    state.MidiMessage.Data1 = static_cast<std::uint8_t>(state.ProgramNumber & 0xFF);
    // The program change goes out as two single bytes: the status with data 0
    // (program 0), then the program under running status.
    SendShortMessage(state, statusByte(Status::ProgramChange));
    SendShortMessage(state, state.MidiMessage.Data1);
    SetPortVolume(state, 0xFFFF);
    state.MidiMessage.Status = statusByte(Status::NoteOn);
    // A lone note-on status is note 0 at velocity 0, which sounds nothing,
    // and puts note-on back as the running status.
    SendShortMessage(state, statusByte(Status::NoteOn));
}

void TrackBarLoudnessChange(MidiState& state, int position)
{
    state.MidiMessage.Velocity = static_cast<std::uint8_t>(position);
}

void ButtonQuietClick(MidiState& state)
{
    for (int note = FirstNote; note <= LastNote; ++note) {
        state.MidiMessage.Status = statusByte(Status::NoteOff);
        state.MidiMessage.Data1 = static_cast<std::uint8_t>(note);
        SendShortMessage(state, statusByte(Status::NoteOff));
        SendShortMessage(state, state.MidiMessage.Data1);
    }
}

} // namespace midi
