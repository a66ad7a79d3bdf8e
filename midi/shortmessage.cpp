// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "shortmessage.h"

namespace midi {

MidiBytes makeMessage(std::uint8_t status, std::uint8_t data1, std::uint8_t data2)
{
    MidiBytes m;
    m.bytes = {status, data1, data2};
    m.size = static_cast<std::uint8_t>(1 + dataBytesFor(status));
    return m;
}

MidiBytes controlChange(Controller controller, std::uint8_t value)
{
    return makeMessage(0xB0, static_cast<std::uint8_t>(controller), value);
}

int dataBytesFor(std::uint8_t status)
{
    if (status < 0x80)
        return -1;
    if (status < 0xF0) {
        const int kind = status & 0xF0;
        return (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
    }
    switch (status) {
    case 0xF0: // System Exclusive needs a long buffer, never a short message.
    case 0xF7:
        return -1;
    case 0xF1: // MIDI time code quarter frame
    case 0xF3: // song select
        return 1;
    case 0xF2: // song position
        return 2;
    default: // tune request and the real-time messages
        return 0;
    }
}

std::optional<MidiBytes> RunningStatusDecoder::decode(std::uint32_t packed)
{
    const auto byte0 = static_cast<std::uint8_t>(packed & 0xFF);
    const auto byte1 = static_cast<std::uint8_t>((packed >> 8) & 0xFF);
    const auto byte2 = static_cast<std::uint8_t>((packed >> 16) & 0xFF);

    if (byte0 >= 0x80) {
        const int count = dataBytesFor(byte0);
        if (count < 0) {
            runningStatus_ = 0;
            return std::nullopt;
        }
        // Channel messages become the running status; system common messages
        // cancel it, and real-time messages pass without touching it.
        if (byte0 < 0xF0)
            runningStatus_ = byte0;
        else if (byte0 < 0xF8)
            runningStatus_ = 0;
        MidiBytes m;
        m.bytes = {byte0, count > 0 ? byte1 : std::uint8_t{0}, count > 1 ? byte2 : std::uint8_t{0}};
        m.size = static_cast<std::uint8_t>(1 + count);
        return m;
    }

    // A data byte with no running status in force has nothing to continue.
    if (runningStatus_ == 0)
        return std::nullopt;
    const int count = dataBytesFor(runningStatus_);
    MidiBytes m;
    m.bytes = {runningStatus_, byte0, count > 1 ? byte1 : std::uint8_t{0}};
    m.size = static_cast<std::uint8_t>(1 + count);
    return m;
}

} // namespace midi
