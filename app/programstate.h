#pragma once

#include "register.h"
#include "rules.h"
#include "runrecording.h"
#include "strike.h"

namespace app {

// All of the program's state, owned in one place and created with its start
// values before the window exists. A test makes a fresh one.
struct ProgramState {
    midi::MidiState midi;
    keyboard::KeyboardState keyboard;
    automaton::AutomatonState automaton;
    recording::RunRecording recording;
};

} // namespace app
