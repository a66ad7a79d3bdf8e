// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "inputparser.h"

#include "instruments.h"

#include <algorithm>

namespace midi {

namespace {

bool played(std::uint8_t controller)
{
    return std::any_of(PlayedControllers.begin(), PlayedControllers.end(),
                       [controller](Controller c) { return static_cast<std::uint8_t>(c) == controller; });
}

} // namespace

std::optional<MidiBytes> InputParser::read(std::uint8_t byte)
{
    if (byte >= 0xF8) // real time: stands anywhere, changes nothing
        return std::nullopt;
    if (byte >= 0x80) {
        // A new status ends whatever came before it, complete or not.
        status_ = byte < 0xF0 ? byte : 0;
        count_ = 0;
        return std::nullopt;
    }
    if (status_ == 0)
        return std::nullopt;

    data_[count_++] = byte;
    if (count_ < dataBytesFor(status_))
        return std::nullopt;
    count_ = 0; // the status stays in force for the next message

    const auto kind = static_cast<std::uint8_t>(status_ & 0xF0);
    switch (kind) {
    case 0x90:
        if (data_[1] == 0)
            return makeMessage(0x80, data_[0], DefaultReleaseVelocity);
        return makeMessage(kind, data_[0], data_[1]);
    case 0x80:
    case 0xE0:
        return makeMessage(kind, data_[0], data_[1]);
    case 0xB0:
        if (!played(data_[0]))
            return std::nullopt;
        return makeMessage(kind, data_[0], data_[1]);
    case 0xC0:
        // The list shows entries 0 to 103 only; a program beyond it could not
        // be shown, so it is not played.
        if (data_[0] >= InstrumentCount)
            return std::nullopt;
        return makeMessage(kind, data_[0]);
    case 0xD0:
        return makeMessage(kind, data_[0]);
    default: // key pressure
        return std::nullopt;
    }
}

} // namespace midi
