// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "midi/systemportoutput.h"

#include "diagnostics/logger.h"
#include "midi/systemmidi.h"

namespace midi {

PortFailures::PortFailures() = default;
PortFailures::~PortFailures() = default;

void PortFailures::recordRtMidiError(RtMidiError::Type type, const std::string& text, void* failures)
{
    if (type == RtMidiError::DEBUG_WARNING)
        return;
    static_cast<PortFailures*>(failures)->record(type != RtMidiError::WARNING, text);
}

void PortFailures::opened(const std::string& what, const std::string& follows)
{
    later_ = std::make_unique<diagnostics::LaterFailure>(diagnostics::logger(), what, follows);
    open_.store(true, std::memory_order_release);
}

void PortFailures::record(bool error, std::string_view words) noexcept
{
    if (open_.load(std::memory_order_acquire))
        later_->failed(words);
    else if (error)
        failedToOpen_.store(true, std::memory_order_release);
}

std::unique_ptr<SystemPortOutput> SystemPortOutput::create(const std::string& portName, std::string& problem)
{
    for (const RtMidi::Api api : systemMidiApis()) {
        if (auto port = open(portName, api))
            return port;
    }
    problem = noSystemMidiReason("the system MIDI port");
    return nullptr;
}

std::unique_ptr<SystemPortOutput> SystemPortOutput::open(const std::string& portName, RtMidi::Api api)
{
    std::unique_ptr<SystemPortOutput> port(new SystemPortOutput());
    bool thrown = false;
    const auto create = [&] {
        try {
            port->out_ = std::make_unique<RtMidiOut>(api, portName);
            port->out_->setErrorCallback(PortFailures::recordRtMidiError, &port->failures_);
            port->out_->openVirtualPort(portName);
        } catch (const RtMidiError&) {
            thrown = true;
        }
    };
    if (!openOnSystem(api, port->jack_, create))
        return nullptr;
    // RtMidi's JACK side only warns when no server runs and then fails to
    // register the port, so a failure shows only as an error afterwards.
    if (thrown || port->failures_.failedToOpen() || !port->out_)
        return nullptr;
    port->apiName_ = RtMidi::getApiName(api);
    port->failures_.opened("the system MIDI port (" + RtMidi::getApiDisplayName(api) + ")",
                           "what it sends may not reach the programs connected to it");
    return port;
}

SystemPortOutput::~SystemPortOutput()
{
    // RtMidi closes its JACK client in its destructor: both between two
    // openings, as the input closes.
    const auto closing = jack_.closing();
    if (out_) {
        out_->closePort();
        out_.reset();
    }
}

void SystemPortOutput::send(const MidiBytes& message)
{
    if (!out_ || message.size == 0)
        return;
    // A send that fails (a client that went away, a full buffer) loses only
    // that message; the error callback tells of the first, and the port goes
    // on.
    out_->sendMessage(message.bytes.data(), message.size);
}

} // namespace midi
