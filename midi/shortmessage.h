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
    bool operator==(const MidiBytes&) const = default;
};

MidiBytes makeMessage(std::uint8_t status, std::uint8_t data1, std::uint8_t data2 = 0);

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
