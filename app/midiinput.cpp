// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/midiinput.h"

#include "midi/register.h"
#include "midi/systemportinput.h"
#include "midi/systemports.h"

#include <QSocketNotifier>

namespace app {

// Brings MIDI from the input port to the window's thread. A background thread opens the port with
// the hand-over as its target; the hand-over's descriptor wakes a socket notifier, which runs
// play() to send the messages on. The notifier is set up before the opener starts, and the
// destructor takes things down in a fixed order: opener, port, pedals, notes.
MidiInput::MidiInput(midi::MidiState& state, const std::string& programName, const ProblemReport& report,
                     midi::SystemPorts* ports, QObject* parent)
    : QObject(parent)
    , state_(state)
    , ports_(ports)
{
    // Without the notifier nothing would call play(), so no port is opened and opener_ stays
    // unstarted.
    if (!watch(report))
        return;
    opener_ = std::thread([this, name = midi::inputPortName(programName), report] {
        if (ports_) {
            ports_->openInput(name, handOver_);
            return;
        }
        std::string problem;
        port_ = midi::SystemPortInput::create(name, handOver_, problem);
        if (!port_ && report)
            report(problem + "; the program runs without a MIDI input");
    });
}

MidiInput::MidiInput(midi::MidiState& state, QObject* parent)
    : QObject(parent)
    , state_(state)
{
    watch(nullptr);
}

MidiInput::~MidiInput()
{
    // The opener thread writes port_ and uses handOver_, so it must have ended before either is
    // touched.
    waitUntilOpen();
    if (ports_)
        ports_->closeInput();
    port_.reset();
    // The pedal first, as Quiet does: the notes it holds end with it.
    midi::ReleasePedals(state_);
    handOver_.release([this](const midi::MidiBytes& note) { midi::SendShortMessage(state_, note.packed()); });
}

bool MidiInput::watch(const ProblemReport& report)
{
    if (handOver_.wakeDescriptor() < 0) {
        if (report)
            report("no event counter for the MIDI input; the program runs without a MIDI input");
        return false;
    }
    notifier_ = new QSocketNotifier(handOver_.wakeDescriptor(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &MidiInput::play);
    return true;
}

void MidiInput::waitUntilOpen()
{
    // False after the first join or when no thread was started, so repeated calls return at once.
    if (opener_.joinable())
        opener_.join();
}

void MidiInput::play()
{
    handOver_.drain([this](const midi::MidiBytes& message) {
        // Program 5 emits instrumentPicked(5) and is not itself sent on from here.
        if (midi::isKind(message, midi::Status::ProgramChange))
            emit instrumentPicked(message.data1());
        else
            midi::SendShortMessage(state_, message.packed());
    });
}

} // namespace app
