// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <rtmidi/RtMidi.h>

#include <string>
#include <vector>

namespace midi {

// What the program's own ports on the system (its output and its input)
// share: on which MIDI systems they are opened, and why none was.

// The MIDI systems to try, in order: the ALSA sequencer where the machine has
// one, then JACK where a server runs.
std::vector<RtMidi::Api> systemMidiApis();

// Why no port could be opened: failed names the port when a sequencer exists.
std::string noSystemMidiReason(const std::string& failed);

} // namespace midi
