// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "midi/systemportinput.h"

#include "midi/clockport.h"
#include "midi/notehandover.h"
#include "midi/systemmidi.h"

#include <span>

namespace midi {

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
        if (auto port = open(portName, handOver, api))
            return port;
    }
    problem = noSystemMidiReason("the MIDI input port");
    return nullptr;
}

std::unique_ptr<SystemPortInput> SystemPortInput::open(const std::string& portName, NoteHandOver& handOver,
                                                       RtMidi::Api api, ClockInput* clock)
{
    std::unique_ptr<SystemPortInput> port(new SystemPortInput(handOver));
    port->clock_ = clock;
    bool thrown = false;
    const auto create = [&] {
        try {
            port->in_ = std::make_unique<RtMidiIn>(api, portName);
            port->in_->setErrorCallback(PortFailures::recordRtMidiError, &port->failures_);
            // RtMidi keeps System Exclusive to itself, so that a message that
            // never ends cannot make it gather bytes without end; time and
            // active sensing come through: the parser takes the clock's and
            // skips the rest.
            port->in_->ignoreTypes(true, false, false);
            port->in_->setCallback(received, port.get());
            port->in_->openVirtualPort(portName);
        } catch (const RtMidiError&) {
            thrown = true;
        }
    };
    if (!openOnSystem(api, port->jack_, create))
        return nullptr;
    if (thrown || port->failures_.failedToOpen() || !port->in_)
        return nullptr;
    port->apiName_ = RtMidi::getApiName(api);
    port->failures_.opened("the MIDI input port (" + RtMidi::getApiDisplayName(api) + ")",
                           "what is played into it may not sound");
    return port;
}

void SystemPortInput::closeEndingNotes()
{
    // Once RtMidi's input is gone its thread reads no more, and this thread
    // is the hand-over's one writer.
    closeRtMidi();
    // The pedals first, as Quiet raises them: the notes they hold end with them.
    for (std::size_t pedal = 0; pedal < pedalsDown_.size(); ++pedal) {
        if (!pedalsDown_[pedal])
            continue;
        pedalsDown_[pedal] = false;
        handOver_.push(makeMessage(statusByte(Status::ControlChange), TrackedPedals[pedal], 0));
    }
    for (std::size_t note = 0; note < sounding_.size(); ++note) {
        if (!sounding_[note])
            continue;
        sounding_[note] = false;
        handOver_.push(
            makeMessage(statusByte(Status::NoteOff), static_cast<std::uint8_t>(note), DefaultReleaseVelocity));
    }
}

void SystemPortInput::keepTrackOf(const MidiBytes& played)
{
    if (isKind(played, Status::NoteOn) || isKind(played, Status::NoteOff)) {
        sounding_[played.data1() & 0x7F] = isNoteOn(played);
    } else if (isKind(played, Status::ControlChange)) {
        for (std::size_t pedal = 0; pedal < TrackedPedals.size(); ++pedal)
            if (played.data1() == TrackedPedals[pedal])
                pedalsDown_[pedal] = isDown(played.data2());
        // All Sound Off and All Notes Off end every note there and then.
        if (isControl(played, Controller::AllSoundOff) || isControl(played, Controller::AllNotesOff))
            sounding_.fill(false);
    }
}

SystemPortInput::~SystemPortInput()
{
    // No callback runs once the port is closed and RtMidi's input is gone.
    closeRtMidi();
}

void SystemPortInput::closeRtMidi()
{
    {
        const auto closing = jack_.closing();
        if (in_) {
            in_->closePort();
            in_.reset();
        }
    }
    jack_ = {};
}

void SystemPortInput::received(double, std::vector<unsigned char>* message, void* userData)
{
    auto* port = static_cast<SystemPortInput*>(userData);
    if (!message || !port)
        return;
    // On JACK, this is JACK's process thread, which closing the port cancels.
    servers::onJackThread([port, message] {
        const auto at = tempo::Clock::now();
        port->parser_.readPacket(
            std::span<const std::uint8_t>(message->data(), message->size()),
            [port](const MidiBytes& played) {
                port->keepTrackOf(played);
                port->handOver_.push(played);
            },
            [port, at](tempo::ClockMessage clock) {
                if (port->clock_)
                    port->clock_->received(clock, at);
            });
    });
}

} // namespace midi
