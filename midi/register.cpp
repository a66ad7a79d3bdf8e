// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "register.h"

#include "port.h"

namespace midi {

void OpenMidiPort(MidiState& state, std::span<MidiPort* const> devices)
{
    const auto index = static_cast<std::size_t>(state.MidiDevice);
    state.MidiOut = (state.MidiDevice >= 0 && index < devices.size()) ? devices[index] : nullptr;
}

// With no port open, sends and volume changes are dropped here, on purpose and
// in this one place: the program runs on silently and the window keeps working.
void SendShortMessage(MidiState& state, std::uint32_t packed)
{
    if (state.MidiOut)
        state.MidiOut->shortMessage(packed);
}

void SetPortVolume(MidiState& state, std::uint32_t volume)
{
    if (state.MidiOut)
        state.MidiOut->setVolume(volume);
}

void FormCreate(MidiState& state, std::span<MidiPort* const> devices)
{
    state.MidiMessage.Status = 0x90;
    state.MidiMessage.Velocity = 50;
    OpenMidiPort(state, devices);
}

} // namespace midi
