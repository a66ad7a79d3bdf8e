// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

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

// The controllers the program knows by name: the ones its MIDI input plays.
enum class Controller : std::uint8_t {
    Modulation = 1,
    DataEntry = 6,
    Volume = 7,
    Pan = 10,
    Expression = 11,
    DataEntryFine = 38,
    Sustain = 64,
    Sostenuto = 66,
    Soft = 67,
    ParameterFine = 100, // registered parameter number, low 7 bits
    ParameterCoarse = 101, // and high 7 bits
    AllSoundOff = 120,
    ResetAllControllers = 121,
    AllNotesOff = 123,
};

// Whether message is a control change of that controller, on any channel.
inline bool isControl(const MidiBytes& message, Controller controller)
{
    return (message.status() & 0xF0) == 0xB0 && message.size == 3
        && message.data1() == static_cast<std::uint8_t>(controller);
}

// A switch controller (a pedal) is down from the middle of its range up.
inline bool isDown(std::uint8_t value)
{
    return value >= 64;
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
