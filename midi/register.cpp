// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "midi/register.h"

#include "midi/port.h"
#include "midi/shortmessage.h"

namespace midi {

namespace {

void notePedals(MidiState& state, std::uint32_t packed)
{
    if ((packed & 0xFF) != statusByte(Status::ControlChange))
        return;
    const auto controller = static_cast<Controller>(packed >> 8 & 0x7F);
    const bool down = isDown(static_cast<std::uint8_t>(packed >> 16 & 0x7F));
    if (controller == Controller::Sustain)
        state.SustainDown = down;
    else if (controller == Controller::Sostenuto)
        state.SostenutoDown = down;
    else if (controller == Controller::ResetAllControllers)
        state.SustainDown = state.SostenutoDown = false;
}

} // namespace

void OpenMidiPort(MidiState& state, std::span<MidiPort* const> devices)
{
    const auto index = static_cast<std::size_t>(state.MidiDevice);
    state.MidiOut = (state.MidiDevice >= 0 && index < devices.size()) ? devices[index] : nullptr;
}

// With no port open, sends and volume changes are dropped here, on purpose and
// in this one place: the program runs on silently and the window keeps working.
void SendShortMessage(MidiState& state, std::uint32_t packed)
{
    notePedals(state, packed);
    if (state.MidiOut)
        state.MidiOut->shortMessage(packed);
}

void ReleasePedals(MidiState& state)
{
    if (state.SustainDown)
        SendShortMessage(state, controlChange(Controller::Sustain, 0).packed());
    if (state.SostenutoDown)
        SendShortMessage(state, controlChange(Controller::Sostenuto, 0).packed());
}

void SetPortVolume(MidiState& state, std::uint32_t volume)
{
    if (state.MidiOut)
        state.MidiOut->setVolume(volume);
}

void FormCreate(MidiState& state, std::span<MidiPort* const> devices)
{
    state.MidiMessage.Status = statusByte(Status::NoteOn);
    state.MidiMessage.Velocity = 50;
    OpenMidiPort(state, devices);
}

} // namespace midi
