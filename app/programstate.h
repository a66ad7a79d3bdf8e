// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "automaton/rules.h"
#include "keyboard/keylights.h"
#include "keyboard/strike.h"
#include "keyboard/typing.h"
#include "midi/register.h"
#include "recording/runrecording.h"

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
