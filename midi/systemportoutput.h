// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "output.h"

#include <atomic>
#include <memory>
#include <string>

class RtMidiOut;

namespace midi {

// A MIDI output port of the program's own on the system (the ALSA sequencer,
// or JACK where there is no sequencer), so that a DAW or an external synth can
// be patched to it with the system's usual tools.
class SystemPortOutput : public MidiOutput {
public:
    // Opens the port; on failure returns null and says why in problem.
    static std::unique_ptr<SystemPortOutput> create(const std::string& portName, std::string& problem);
    ~SystemPortOutput() override;

    void send(const MidiBytes& message) override;
    // A MIDI port has no output level of its own: nothing is sent for it.
    void setVolume(std::uint32_t) override {}

    const std::string& apiName() const { return apiName_; }

private:
    SystemPortOutput() = default;

    std::unique_ptr<RtMidiOut> out_;
    std::string apiName_;
    std::atomic<bool> failed_{false};
};

} // namespace midi
