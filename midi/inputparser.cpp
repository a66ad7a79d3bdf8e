// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "inputparser.h"

#include "shortmessage.h"

namespace midi {

std::optional<NoteEvent> InputParser::read(std::uint8_t byte)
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

    const int kind = status_ & 0xF0;
    if (kind == 0x90 && data_[1] > 0)
        return NoteEvent{data_[0], data_[1], true};
    if (kind == 0x90)
        return NoteEvent{data_[0], DefaultReleaseVelocity, false};
    if (kind == 0x80)
        return NoteEvent{data_[0], data_[1], false};
    return std::nullopt;
}

} // namespace midi
