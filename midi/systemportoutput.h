// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "midi/output.h"
#include "servers/jackclients.h"

#include <rtmidi/RtMidi.h>

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

namespace diagnostics {
class LaterFailure;
}

namespace midi {

// What RtMidi tells of a system port's failures, the output's and the
// input's: while the port is being created only whether an error came, which
// the creation answers with a line of its own; once the port is open, the
// first failure (a send that did not go, among RtMidi's warnings) is said
// once on standard error (diagnostics/logger.h), and the port goes on.
class PortFailures {
public:
    PortFailures();
    ~PortFailures();
    PortFailures(const PortFailures&) = delete;
    PortFailures& operator=(const PortFailures&) = delete;

    // The port is open: from now on a failure is said, in these words.
    void opened(const std::string& what, const std::string& follows);
    // From RtMidi's callback, on whichever thread RtMidi calls it (JACK's
    // real-time thread among them): never waits, never allocates.
    void record(bool error, std::string_view words) noexcept;
    // RtMidi's error callback, for setErrorCallback with the failures as
    // its data: RtMidi calls it instead of throwing or printing.
    static void recordRtMidiError(RtMidiError::Type type, const std::string& text, void* failures);
    // Whether an error came while the port was being created.
    bool failedToOpen() const { return failedToOpen_.load(std::memory_order_acquire); }

private:
    std::atomic<bool> failedToOpen_{false};
    std::atomic<bool> open_{false};
    std::unique_ptr<diagnostics::LaterFailure> later_;
};

// A MIDI output port of the program's own on the system (the ALSA sequencer,
// or JACK where there is no sequencer), so that a DAW or an external synth can
// be patched to it with the system's usual tools.
class SystemPortOutput : public MidiOutput {
public:
    // Opens the port; on failure returns null and says why in problem.
    static std::unique_ptr<SystemPortOutput> create(const std::string& portName, std::string& problem);
    // Opens the port on the MIDI system given, or answers null.
    static std::unique_ptr<SystemPortOutput> open(const std::string& portName, RtMidi::Api api);
    ~SystemPortOutput() override;
    SystemPortOutput(const SystemPortOutput&) = delete;
    SystemPortOutput& operator=(const SystemPortOutput&) = delete;

    void send(const MidiBytes& message) override;
    // A MIDI port has no output level of its own: nothing is sent for it.
    void setVolume(std::uint32_t) override {}

    const std::string& apiName() const { return apiName_; }

private:
    SystemPortOutput() = default;

    PortFailures failures_;
    std::string apiName_;
    servers::JackClientHold jack_; // on JACK only
    std::unique_ptr<RtMidiOut> out_; // last, so that it closes first
};

} // namespace midi
