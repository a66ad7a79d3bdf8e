// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "synth/audiostream.h"

#include <functional>
#include <memory>

namespace synth {

// The audio buffer on PulseAudio (and on PipeWire's PulseAudio server, where
// the program's own PipeWire stream cannot be opened): 5 ms in all at first,
// refilled in quarters. The server keeps about a quarter in the sound card
// and the rest queued, so a note waits at most one quarter to be rendered
// and then about the rest of the buffer to be heard. A stream that runs dry
// again and again grows its buffer by half (BufferGrowth), up to 40 ms, so
// the start is as short as the bench found a machine to hold and a machine
// that cannot ends where it can (bench/README.md has the figures).
inline constexpr double PulseBufferMilliseconds = 5.0;
inline constexpr double PulseLargestBufferMilliseconds = 40.0;
inline constexpr int PulseRefillsPerBuffer = 4;

// Opens a playback stream on the PulseAudio server, or answers nullptr where
// none runs (no server of its own is started) or where the server does not
// answer within 2 s. The stream's thread takes realtimePriority where the
// system grants it. onLost is called once, on the stream's thread, if the
// server goes away while the stream plays; onGrown, on the thread that tends
// the stream ("zandrel-pulse"), with the new size in milliseconds each time
// the buffer grows.
std::unique_ptr<SynthStream> openPulseAudioStream(SynthSource& synth, double sampleRate, int realtimePriority,
                                                  std::function<void()> onLost, std::function<void(double)> onGrown);

} // namespace synth
