// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "app/keylighting.h"
#include "midi/port.h"
#include "synth/fluidsynthoutput.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace midi {
class SystemPorts;
}
namespace recording {
class RunRecording;
}

namespace app {

class SystemPortStarter;

// The program's MIDI port with what stands behind it: the built-in synth and
// the system MIDI port, each only if it could be had. Both open in the
// background while the window opens; what is sent to them before reaches
// them, in order, once they are open.
struct ProgramOutputs {
    midi::MidiPort port;
    synth::FluidSynthOutput* synth = nullptr;
    SystemPortStarter* systemPortStarter = nullptr;

    // Waits until the synth is ready and the system port has opened or failed.
    void waitUntilOpen();
    // The system MIDI ports, once waitUntilOpen() has returned, while their
    // output is open; null when it is not.
    midi::SystemPorts* systemPort() const;
    // The same, open or not, for the MIDI input to open beside them.
    midi::SystemPorts* systemPorts() const;
};

// Takes one line for each thing that is missing, for standard error. It may
// be called from the threads that open the outputs, and from the audio
// output's thread when the audio server goes away.
using ProblemReport = std::function<void(const std::string& problem)>;

// The built-in synth as the program plays it: the system's GM soundfont,
// loaded while the window opens, so that the window need not wait for it.
synth::FluidSynthOutput::Options programSynthOptions();

std::unique_ptr<ProgramOutputs> openProgramOutputs(const std::string& portName, const ProblemReport& report,
                                                   synth::FluidSynthOutput::Options synthOptions
                                                   = programSynthOptions());

// What the keys that show what sounds read of the synth's voices: nothing
// where there is no synth or it does not tell. The synth must outlive it.
KeyLighting::VoiceSource voicesOf(synth::FluidSynthOutput* synth);

// How long a note sent now takes to sound on the built-in synth: its audio
// buffer as the server has it. JACK's server sets the buffer and the synth
// does not tell it; there it is JackOutputLatency. Nothing without audio.
std::chrono::microseconds outputLatencyOf(const synth::FluidSynthOutput* synth);
// A chord waits up to a period for the synth's next cycle, and the server
// plays a cycle two periods after it renders it: three periods of 256 frames
// at 48 kHz, as JACK's own clients are told (jack_lsp -l).
inline constexpr std::chrono::microseconds JackOutputLatency{16000};

// Puts the run recording behind the port, so that it keeps what each run
// sends, whoever sends it. The recording must outlive the port's outputs.
void recordRuns(midi::MidiPort& port, recording::RunRecording& recording);

// Leaves nothing sounding and closes the outputs.
void closeProgramOutputs(ProgramOutputs& outputs);

} // namespace app
