// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "midi/inputparser.h"

#include "midi/instruments.h"

#include <algorithm>

namespace midi {

namespace {

bool played(std::uint8_t controller)
{
    return std::any_of(PlayedControllers.begin(), PlayedControllers.end(),
                       [controller](Controller c) { return byteOf(c) == controller; });
}

} // namespace

std::optional<MidiBytes> InputParser::read(std::uint8_t byte)
{
    if (isRealTime(byte)) // stands anywhere, changes nothing
        return std::nullopt;
    if (!isDataByte(byte)) {
        // A new status ends whatever came before it, complete or not.
        status_ = isChannelStatus(byte) ? byte : 0;
        count_ = 0;
        return std::nullopt;
    }
    if (status_ == 0)
        return std::nullopt;

    data_[count_++] = byte;
    if (count_ < dataBytesFor(status_))
        return std::nullopt;
    count_ = 0; // the status stays in force for the next message

    const Status kind = kindOf(status_);
    const std::uint8_t onChannelOne = statusByte(kind);
    switch (kind) {
    case Status::NoteOn:
        if (data_[1] == 0)
            return makeMessage(statusByte(Status::NoteOff), data_[0], DefaultReleaseVelocity);
        return makeMessage(onChannelOne, data_[0], data_[1]);
    case Status::NoteOff:
    case Status::PitchBend:
        return makeMessage(onChannelOne, data_[0], data_[1]);
    case Status::ControlChange:
        if (!played(data_[0]))
            return std::nullopt;
        return makeMessage(onChannelOne, data_[0], data_[1]);
    case Status::ProgramChange:
        // The list shows entries 0 to 103 only; a program beyond it could not
        // be shown, so it is not played.
        if (data_[0] >= InstrumentCount)
            return std::nullopt;
        return makeMessage(onChannelOne, data_[0]);
    case Status::ChannelPressure:
        return makeMessage(onChannelOne, data_[0]);
    case Status::PolyPressure: // not played
        break;
    }
    return std::nullopt;
}

} // namespace midi
