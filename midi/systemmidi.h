// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "servers/jackclients.h"

#include <rtmidi/RtMidi.h>

#include <functional>
#include <string>
#include <vector>

namespace midi {

// What the program's own ports on the system (its output and its input)
// share: on which MIDI systems they are opened, and why none was.

// The MIDI systems to try, in order: the ALSA sequencer where the machine has
// one, then JACK where a server runs.
std::vector<RtMidi::Api> systemMidiApis();

// Opens a port with create() on the system given: on JACK as one of the
// program's clients there (servers/jackclients.h), held in jack, and not at
// all while one from a server that went is left; answers whether it was let
// open.
bool openOnSystem(RtMidi::Api api, servers::JackClientHold& jack, const std::function<void()>& create);

// Why no port could be opened: failed names the port when a sequencer exists.
std::string noSystemMidiReason(const std::string& failed);

} // namespace midi
