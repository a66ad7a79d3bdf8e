// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <cstdint>
#include <span>

namespace midi {

class MidiPort;

// The four-byte message register that every sender fills before it sends.
// Packed little-endian: Status in bits 0-7, Data1 in 8-15, Velocity in 16-23,
// and a spare byte that stays 0.
struct MessageRegister {
    std::uint8_t Status = 0;
    std::uint8_t Data1 = 0;
    std::uint8_t Velocity = 0;
    std::uint8_t Spare = 0;

    std::uint32_t packed() const
    {
        return std::uint32_t{Status} | std::uint32_t{Data1} << 8 | std::uint32_t{Velocity} << 16
            | std::uint32_t{Spare} << 24;
    }
};

inline constexpr int FirstNote = 35;
inline constexpr int LastNote = 81;

// The MIDI side of the program's state. A test makes a fresh one.
struct MidiState {
    int MidiDevice = 0;
    MessageRegister MidiMessage{};
    MidiPort* MidiOut = nullptr; // empty until the port is opened
    int ProgramNumber = 0;
    // The pedals that hold notes, as the program last sent them on channel 1.
    bool SustainDown = false;
    bool SostenutoDown = false;
};

// Opens device MidiDevice of the given devices into MidiOut. A device that
// does not exist leaves MidiOut empty, and every later send then does nothing.
void OpenMidiPort(MidiState& state, std::span<MidiPort* const> devices);
// Sends one packed message. A control change is always sent whole (with its
// status), so that the pedals are known from what is sent.
void SendShortMessage(MidiState& state, std::uint32_t packed);
// Raises the sustain and the sostenuto pedal, each where it is down, so that
// the notes they hold end: sends nothing when neither is.
void ReleasePedals(MidiState& state);
void SetPortVolume(MidiState& state, std::uint32_t volume);
// The window's creation step: note-on status, velocity 50, port opened.
void FormCreate(MidiState& state, std::span<MidiPort* const> devices);

} // namespace midi
