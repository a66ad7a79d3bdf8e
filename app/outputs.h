#pragma once

#include "port.h"

#include <memory>
#include <string>
#include <vector>

namespace midi {
class FluidSynthOutput;
class SystemPortOutput;
}

namespace app {

// The program's MIDI port with what stands behind it: the built-in synth and
// the system MIDI port, each only if it could be had.
struct ProgramOutputs {
    midi::MidiPort port;
    midi::FluidSynthOutput* synth = nullptr;
    midi::SystemPortOutput* systemPort = nullptr;
    // One line for each thing that is missing, for standard error.
    std::vector<std::string> problems;
};

std::unique_ptr<ProgramOutputs> openProgramOutputs(const std::string& portName);

// Leaves nothing sounding and closes the outputs.
void closeProgramOutputs(ProgramOutputs& outputs);

} // namespace app
