// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <rtmidi/RtMidi.h>

#include <atomic>
#include <string>
#include <vector>

namespace midi {

// What the program's own ports on the system (its output and its input)
// share: where they are opened and how RtMidi's errors reach them.

// The MIDI systems to try, in order: the ALSA sequencer where the machine has
// one, then JACK where a server runs.
std::vector<RtMidi::Api> systemMidiApis();

// Why no port could be opened: failed names the port when a sequencer exists.
std::string noSystemMidiReason(const std::string& failed);

// RtMidi calls this instead of throwing or printing once it is set; userData
// is a std::atomic<bool> that becomes true when a call failed.
void recordRtMidiError(RtMidiError::Type type, const std::string& text, void* userData);

} // namespace midi
