// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "midi/shortmessage.h"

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
    return makeMessage(statusByte(Status::ControlChange), byteOf(controller), value);
}

int dataBytesFor(std::uint8_t status)
{
    if (isDataByte(status))
        return -1;
    if (isChannelStatus(status)) {
        const Status kind = kindOf(status);
        return (kind == Status::ProgramChange || kind == Status::ChannelPressure) ? 1 : 2;
    }
    switch (static_cast<System>(status)) {
    case System::Exclusive: // needs a long buffer, never a short message
    case System::EndOfExclusive:
        return -1;
    case System::TimeCodeQuarterFrame:
    case System::SongSelect:
        return 1;
    case System::SongPosition:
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

    if (!isDataByte(byte0)) {
        const int count = dataBytesFor(byte0);
        if (count < 0) {
            runningStatus_ = 0;
            return std::nullopt;
        }
        // Channel messages become the running status; system common messages
        // cancel it, and real-time messages pass without touching it.
        if (isChannelStatus(byte0))
            runningStatus_ = byte0;
        else if (!isRealTime(byte0))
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
