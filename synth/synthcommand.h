// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "midi/shortmessage.h"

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

// The messages that choose instruments, and so with dynamic sample loading
// read samples from the soundfont and let the old ones go: a program change,
// and a system reset, which gives every channel its first instrument again.
inline bool selectsInstruments(const midi::MidiBytes& message)
{
    return midi::isKind(message, midi::Status::ProgramChange) || message.status() == midi::byteOf(midi::System::Reset);
}

// The messages that end something: a note, a held pedal, whatever a channel
// mode message stops. However full the way to the synth, they arrive.
inline bool mustArrive(const midi::MidiBytes& message)
{
    if (midi::isNoteOff(message) || message.status() == midi::byteOf(midi::System::Reset))
        return true;
    if (!midi::isKind(message, midi::Status::ControlChange))
        return false;
    return message.data1() >= midi::byteOf(midi::FirstChannelMode)
        || (midi::isPedal(message.data1()) && !midi::isDown(message.data2()));
}

} // namespace synth
