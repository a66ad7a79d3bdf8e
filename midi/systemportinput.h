// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "midi/inputparser.h"
#include "midi/systemportoutput.h"

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <rtmidi/RtMidi.h>

namespace midi {

class ClockInput;
class NoteHandOver;

// The name of the input port beside the output port named programName, so
// that a patchbay shows the two apart, each under the program's name.
std::string inputPortName(const std::string& programName);

// A MIDI input port of the program's own on the system (the ALSA sequencer,
// or JACK where there is no sequencer), for a controller or a sequencer to
// play the program. What it plays is read on RtMidi's thread and pushed to
// the hand-over, which must outlive the port.
class SystemPortInput {
public:
    // Opens the port; on failure returns null and says why in problem.
    static std::unique_ptr<SystemPortInput> create(const std::string& portName, NoteHandOver& handOver,
                                                   std::string& problem);
    // Opens the port on the MIDI system given, or answers null. The clock
    // messages it reads go to clock, where one is given.
    static std::unique_ptr<SystemPortInput> open(const std::string& portName, NoteHandOver& handOver, RtMidi::Api api,
                                                 ClockInput* clock = nullptr);
    ~SystemPortInput();
    SystemPortInput(const SystemPortInput&) = delete;
    SystemPortInput& operator=(const SystemPortInput&) = delete;

    const std::string& apiName() const { return apiName_; }

    // Closes the port, and then hands over a note-off for every note it left
    // sounding (its system went away before their note-offs came); nothing
    // more comes from it after.
    void closeEndingNotes();

private:
    explicit SystemPortInput(NoteHandOver& handOver);
    static void received(double deltaTime, std::vector<unsigned char>* message, void* userData);
    void closeRtMidi();
    // What the notes and the holding pedals are after a message played.
    void keepTrackOf(const MidiBytes& played);

    // Sustain and sostenuto: what holds a note past its note-off.
    static constexpr std::array<std::uint8_t, 2> TrackedPedals
        = {byteOf(Controller::Sustain), byteOf(Controller::Sostenuto)};

    NoteHandOver& handOver_;
    ClockInput* clock_ = nullptr;
    InputParser parser_; // RtMidi's thread only
    std::array<bool, 128> sounding_{}; // RtMidi's thread, then the closer's
    std::array<bool, 2> pedalsDown_{}; // likewise
    PortFailures failures_;
    std::string apiName_;
    servers::JackClientHold jack_; // on JACK only
    std::unique_ptr<RtMidiIn> in_; // last, so that it closes first
};

} // namespace midi
