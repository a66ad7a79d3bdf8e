// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "shortmessage.h"

#include <cstdint>

namespace synth {

// One thing the window's thread hands the synth: a MIDI message, or the level
// of the port volume (0 to 1 of the full gain).
struct SynthCommand {
    enum class Kind : std::uint8_t { Message, Level };
    Kind kind = Kind::Message;
    midi::MidiBytes message{};
    float level = 1.0f;

    static SynthCommand play(const midi::MidiBytes& message) { return {Kind::Message, message, 1.0f}; }
    static SynthCommand setLevel(double level) { return {Kind::Level, {}, static_cast<float>(level)}; }
    bool operator==(const SynthCommand&) const = default;
};

// Controllers that a player holds down, whose release must never be lost.
inline constexpr std::uint8_t SustainPedal = 64;
inline constexpr std::uint8_t SostenutoPedal = 66;
inline constexpr std::uint8_t SoftPedal = 67;
// The first of the channel mode messages (all sound off, reset all
// controllers, local control, all notes off, omni off and on, mono, poly).
inline constexpr std::uint8_t FirstChannelMode = 120;
inline constexpr std::uint8_t AllSoundOff = 120;
inline constexpr std::uint8_t ResetAllControllers = 121;
inline constexpr std::uint8_t LocalControl = 122;
inline constexpr std::uint8_t AllNotesOff = 123;
inline constexpr std::uint8_t SystemReset = 0xFF;

inline bool isNoteOff(const midi::MidiBytes& message)
{
    const int kind = message.status() & 0xF0;
    return kind == 0x80 || (kind == 0x90 && message.data2() == 0);
}

inline bool isNoteOn(const midi::MidiBytes& message)
{
    return (message.status() & 0xF0) == 0x90 && message.data2() > 0;
}

inline bool isPedal(std::uint8_t controller)
{
    return controller == SustainPedal || controller == SostenutoPedal || controller == SoftPedal;
}

// The messages that choose instruments, and so with dynamic sample loading
// read samples from the soundfont and let the old ones go: a program change,
// and a system reset, which gives every channel its first instrument again.
inline bool selectsInstruments(const midi::MidiBytes& message)
{
    return (message.status() & 0xF0) == 0xC0 || message.status() == SystemReset;
}

// The messages that end something: a note, a held pedal, whatever a channel
// mode message stops. However full the way to the synth, they arrive.
inline bool mustArrive(const midi::MidiBytes& message)
{
    if (isNoteOff(message) || message.status() == SystemReset)
        return true;
    if ((message.status() & 0xF0) != 0xB0)
        return false;
    return message.data1() >= FirstChannelMode || (isPedal(message.data1()) && message.data2() < 64);
}

} // namespace synth
