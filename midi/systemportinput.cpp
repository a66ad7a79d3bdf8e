// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "systemportinput.h"

#include "notehandover.h"
#include "systemmidi.h"

#include <span>

namespace midi {

namespace {

// RtMidi calls this instead of throwing or printing once it is set, on the
// thread that met the error, RtMidi's reading thread among them.
void recordError(RtMidiError::Type type, const std::string& text, void* failures)
{
    if (type == RtMidiError::DEBUG_WARNING)
        return;
    static_cast<PortFailures*>(failures)->record(type != RtMidiError::WARNING, text);
}

} // namespace

std::string inputPortName(const std::string& programName)
{
    return programName + " input";
}

SystemPortInput::SystemPortInput(NoteHandOver& handOver)
    : handOver_(handOver)
{
}

std::unique_ptr<SystemPortInput> SystemPortInput::create(const std::string& portName, NoteHandOver& handOver,
                                                         std::string& problem)
{
    for (const RtMidi::Api api : systemMidiApis()) {
        std::unique_ptr<SystemPortInput> port(new SystemPortInput(handOver));
        bool thrown = false;
        try {
            port->in_ = std::make_unique<RtMidiIn>(api, portName);
            port->in_->setErrorCallback(recordError, &port->failures_);
            // RtMidi keeps System Exclusive to itself, so that a message that
            // never ends cannot make it gather bytes without end; time and
            // active sensing come through, and the parser skips them.
            port->in_->ignoreTypes(true, false, false);
            port->in_->setCallback(received, port.get());
            port->in_->openVirtualPort(portName);
        } catch (const RtMidiError&) {
            thrown = true;
        }
        if (!thrown && !port->failures_.failedToOpen() && port->in_) {
            port->apiName_ = RtMidi::getApiName(api);
            port->failures_.opened("the MIDI input port (" + RtMidi::getApiDisplayName(api) + ")",
                                   "what is played into it may not sound");
            return port;
        }
    }
    problem = noSystemMidiReason("the MIDI input port");
    return nullptr;
}

SystemPortInput::~SystemPortInput()
{
    // No callback runs once the port is closed and RtMidi's input is gone.
    if (in_) {
        in_->closePort();
        in_.reset();
    }
}

void SystemPortInput::received(double, std::vector<unsigned char>* message, void* userData)
{
    auto* port = static_cast<SystemPortInput*>(userData);
    if (!message || !port)
        return;
    port->parser_.readPacket(std::span<const std::uint8_t>(message->data(), message->size()),
                             [port](const MidiBytes& message) { port->handOver_.push(message); });
}

} // namespace midi
