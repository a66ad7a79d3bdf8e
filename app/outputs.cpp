#include "outputs.h"

#include "fluidsynthoutput.h"
#include "quietlibraries.h"
#include "register.h"
#include "soundfont.h"
#include "systemportoutput.h"

#include <cstdlib>

namespace app {

std::unique_ptr<ProgramOutputs> openProgramOutputs(const std::string& portName)
{
    midi::quietAudioLibraries();
    auto outputs = std::make_unique<ProgramOutputs>();

    midi::FluidSynthOutput::Options options;
    options.soundFont = midi::findSoundFont(midi::soundFontFolders(std::getenv("XDG_DATA_DIRS")));
    auto synth = midi::FluidSynthOutput::create(options);
    if (!synth->problem().empty())
        outputs->problems.push_back(synth->problem() + "; the built-in synthesizer plays no sound");
    outputs->synth = synth.get();
    outputs->port.addOutput(std::move(synth));

    std::string problem;
    auto systemPort = midi::SystemPortOutput::create(portName, problem);
    if (systemPort) {
        outputs->systemPort = systemPort.get();
        outputs->port.addOutput(std::move(systemPort));
    } else {
        outputs->problems.push_back(problem + "; the program runs without a system MIDI port");
    }
    return outputs;
}

void closeProgramOutputs(ProgramOutputs& outputs)
{
    outputs.port.notesOff(midi::FirstNote, midi::LastNote);
    outputs.port.close();
    outputs.synth = nullptr;
    outputs.systemPort = nullptr;
}

} // namespace app
