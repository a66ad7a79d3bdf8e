// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "recording/runrecording.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace recording {

inline constexpr const char* TrackName = "Midi - Zandrel";

// The largest delta time a Standard MIDI File can hold: four bytes of seven
// bits each.
inline constexpr std::int64_t MaxVariableLength = 0x0FFF'FFFF;

// The channel messages of a take as the file holds them, in time order: every
// note ends with a note-off, when it is struck again, when a note-off (or a
// note-on at velocity 0) ends it, or at the end of the take. A note-off for a
// note that is not sounding ends nothing and is left out; so are the silent
// note 0 that follows each program change and the note-offs Quiet sends for
// the keys that were not sounding.
std::vector<TimedMessage> fileEvents(const Take& take);

// Appends value as a variable-length quantity, the most significant seven
// bits first. A value below 0 or above MaxVariableLength appends nothing and
// returns false.
bool appendVariableLength(std::vector<std::uint8_t>& bytes, std::int64_t value);

// The take as a Standard MIDI File of format 0 at 480 ticks to the quarter
// note, with its track name and tempo, ending at the take's end. Empty, with
// a line in problem saying what failed, when it cannot be made: two events
// further apart than a delta time can say, or a message that is not a whole
// channel message.
std::optional<std::vector<std::uint8_t>> midiFileBytes(const Take& take, std::string& problem);

} // namespace recording
