// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "midi/output.h"
#include "midi/shortmessage.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace midi {

// The program's one MIDI output port. It decodes packed short messages once
// and hands each resulting message to every output behind it, in order.
class MidiPort {
public:
    void addOutput(std::unique_ptr<MidiOutput> output);
    void shortMessage(std::uint32_t packed);
    void setVolume(std::uint32_t volume);
    // Sends complete note-offs for every note from first to last inclusive,
    // so that nothing is left sounding on a synth behind the port.
    void notesOff(int first, int last);
    // Closes every output, first one added first.
    void close();
    bool empty() const { return outputs_.empty(); }

private:
    void deliver(const MidiBytes& message);

    RunningStatusDecoder decoder_;
    std::vector<std::unique_ptr<MidiOutput>> outputs_;
};

} // namespace midi
