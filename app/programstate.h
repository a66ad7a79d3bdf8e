// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "keylights.h"
#include "register.h"
#include "rules.h"
#include "runrecording.h"
#include "strike.h"
#include "typing.h"

namespace app {

// All of the program's state, owned in one place and created with its start
// values before the window exists. A test makes a fresh one.
struct ProgramState {
    midi::MidiState midi;
    keyboard::KeyboardState keyboard;
    keyboard::TypingState typing;
    keyboard::KeyLights keyLights;
    automaton::AutomatonState automaton;
    recording::RunRecording recording;
};

} // namespace app
