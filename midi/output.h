// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "midi/shortmessage.h"

#include <cstdint>

namespace midi {

// Everything that sounds goes through this interface: the built-in synth, the
// system MIDI port and the tests' recorder are its implementations. It takes
// only complete messages; the packing and running status are resolved before.
class MidiOutput {
public:
    virtual ~MidiOutput() = default;
    virtual void send(const MidiBytes& message) = 0;
    // Output level: low 16 bits left, high 16 bits right, 0xFFFF is full.
    // An output without a level of its own ignores it.
    virtual void setVolume(std::uint32_t volume) = 0;
};

} // namespace midi
