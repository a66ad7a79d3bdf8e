// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "midi/vocabulary.h"

#include <array>
#include <cstdint>
#include <optional>

namespace midi {

// One complete MIDI message as it travels on the line: a status byte and the
// data bytes that status takes.
struct MidiBytes {
    std::array<std::uint8_t, 3> bytes{};
    std::uint8_t size = 0;

    std::uint8_t status() const { return bytes[0]; }
    std::uint8_t data1() const { return size > 1 ? bytes[1] : 0; }
    std::uint8_t data2() const { return size > 2 ? bytes[2] : 0; }
    // The message as a packed short-message value, as SendShortMessage takes
    // it: status in bits 0-7, then the data bytes it has.
    std::uint32_t packed() const
    {
        return std::uint32_t{status()} | std::uint32_t{data1()} << 8 | std::uint32_t{data2()} << 16;
    }
    bool operator==(const MidiBytes&) const = default;
};

MidiBytes makeMessage(std::uint8_t status, std::uint8_t data1, std::uint8_t data2 = 0);

// What kind of channel message message is. Meaningful for channel messages
// only (isChannelStatus of its status).
inline Status kindOf(const MidiBytes& message)
{
    return kindOf(message.status());
}

inline bool isKind(const MidiBytes& message, Status kind)
{
    return isChannelStatus(message.status()) && kindOf(message.status()) == kind;
}

// A note-on of velocity 0 ends its note as a note-off does.
inline bool isNoteOn(const MidiBytes& message)
{
    return isKind(message, Status::NoteOn) && message.data2() > 0;
}

inline bool isNoteOff(const MidiBytes& message)
{
    return isKind(message, Status::NoteOff) || (isKind(message, Status::NoteOn) && message.data2() == 0);
}

// Whether message is a control change of that controller, on any channel.
inline bool isControl(const MidiBytes& message, Controller controller)
{
    return isKind(message, Status::ControlChange) && message.size == 3 && message.data1() == byteOf(controller);
}

// A control change on channel 1.
MidiBytes controlChange(Controller controller, std::uint8_t value);

// How many data bytes follow a status byte, or -1 for a byte that is no
// status (below 0x80) or cannot stand in a short message (System Exclusive).
int dataBytesFor(std::uint8_t status);

// Turns packed short-message values into complete MIDI messages. A value whose
// low byte is a status byte is a whole message; a value whose low byte is a
// data byte continues the last channel status (running status), taking its
// second data byte, if the status needs one, from bits 8-15.
class RunningStatusDecoder {
public:
    std::optional<MidiBytes> decode(std::uint32_t packed);
    std::uint8_t runningStatus() const { return runningStatus_; }

private:
    std::uint8_t runningStatus_ = 0;
};

} // namespace midi
