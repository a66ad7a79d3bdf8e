// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "systemportoutput.h"

#include "systemmidi.h"

namespace midi {

std::unique_ptr<SystemPortOutput> SystemPortOutput::create(const std::string& portName, std::string& problem)
{
    for (const RtMidi::Api api : systemMidiApis()) {
        std::unique_ptr<SystemPortOutput> port(new SystemPortOutput());
        try {
            port->out_ = std::make_unique<RtMidiOut>(api, portName);
            port->out_->setErrorCallback(recordRtMidiError, &port->failed_);
            port->out_->openVirtualPort(portName);
        } catch (const RtMidiError&) {
            port->failed_ = true;
        }
        // RtMidi's JACK side only warns when no server runs and then fails to
        // register the port, so a failure shows only as an error afterwards.
        if (!port->failed_ && port->out_) {
            port->apiName_ = RtMidi::getApiName(api);
            return port;
        }
    }
    problem = noSystemMidiReason("the system MIDI port");
    return nullptr;
}

SystemPortOutput::~SystemPortOutput()
{
    if (out_)
        out_->closePort();
}

void SystemPortOutput::send(const MidiBytes& message)
{
    if (!out_ || message.size == 0)
        return;
    // A send that fails (a client that went away, a full buffer) loses only
    // that message; the error callback records it and the port goes on.
    out_->sendMessage(message.bytes.data(), message.size);
}

} // namespace midi
