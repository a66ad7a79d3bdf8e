// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "app/outputs.h"
#include "midi/notehandover.h"

#include <QObject>

#include <memory>
#include <string>
#include <thread>

class QSocketNotifier;

namespace midi {
struct MidiState;
class SystemPortInput;
class SystemPorts;
} // namespace midi

namespace app {

// The program's MIDI input port, wired to the window's thread: the port opens
// in the background and reads on a thread of its own; what it hands over is
// played here, through SendShortMessage like a click, so that every output
// behind the port has it. A program change picks its entry of the instrument
// list instead, through instrumentPicked(), as a user's pick would. Closing it
// raises the pedals it left down and ends the notes it left sounding.
class MidiInput : public QObject {
    Q_OBJECT
public:
    // programName is the output port's name; the input is named after it.
    // With ports, it opens beside their output and comes and goes with it
    // (midi/systemports.h), which also says when it cannot open.
    MidiInput(midi::MidiState& state, const std::string& programName, const ProblemReport& report,
              midi::SystemPorts* ports = nullptr, QObject* parent = nullptr);
    // An input without a system port, played only through handOver(): the
    // way in for tests where no MIDI system runs.
    explicit MidiInput(midi::MidiState& state, QObject* parent = nullptr);
    ~MidiInput() override;
    // The port's threads hold this input's address.
    MidiInput(const MidiInput&) = delete;
    MidiInput& operator=(const MidiInput&) = delete;

    // Waits until the port has opened or failed.
    void waitUntilOpen();
    // Read after waitUntilOpen() only: the open port, or null.
    midi::SystemPortInput* port() const { return port_.get(); }
    // Where the port's thread hands over what it read.
    midi::NoteHandOver& handOver() { return handOver_; }

signals:
    // A program change from the input, for the instrument list's entry.
    void instrumentPicked(int entry);

private:
    bool watch(const ProblemReport& report);
    void play();

    midi::MidiState& state_;
    midi::NoteHandOver handOver_;
    QSocketNotifier* notifier_ = nullptr;
    midi::SystemPorts* ports_ = nullptr;
    std::unique_ptr<midi::SystemPortInput> port_;
    std::thread opener_; // last, so that it starts once the rest is in place
};

} // namespace app
