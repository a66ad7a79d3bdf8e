// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "recording/runrecording.h"
#include "synth/fluidsynthoutput.h"
#include "synth/fluidsynthsetup.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace recording {

// A run as sound: 48 kHz stereo, as the live synth plays it.
inline constexpr int AudioSampleRate = 48000;
inline constexpr int AudioChannels = 2;
// A tick of the run's time grid is exactly this many frames (200 ms, a
// generation, is 9600).
inline constexpr std::int64_t FramesPerTick
    = std::int64_t{AudioSampleRate} * MicrosecondsPerGeneration / TicksPerGeneration / 1'000'000;
static_assert(FramesPerTick * TicksPerGeneration * 1'000'000
              == std::int64_t{AudioSampleRate} * MicrosecondsPerGeneration);

// After the take's end the sound rings on until it falls below this level,
// and never longer than this.
inline constexpr double TailFloorDbfs = -70.0;
inline constexpr double LongestTailSeconds = 5.0;
// How much is rendered at a time: the live stream's block, 10 ms.
inline constexpr int RenderBlockFrames = AudioSampleRate / 100;

constexpr std::int64_t frameOfTick(std::int64_t tick)
{
    return tick * FramesPerTick;
}

// Each block as it is rendered, interleaved, left first; false stops the
// render (what takes the blocks has failed).
using RenderedBlock = std::function<bool(std::span<const float> samples)>;

struct RenderedLength {
    std::int64_t takeFrames = 0; // up to the take's end; the tail follows
    std::int64_t frames = 0; // with the tail
};

// The live synth's soundfont, gain, limiter and sample loading, for a synth
// of its own at the file's sample rate that is rendered on request: no audio
// output, no program thread (so that every message goes in exactly where it
// is sent) and nothing to tell; FluidSynth renders its voices on
// renderThreads threads.
synth::FluidSynthOutput::Options offlineSynthOptions(const synth::FluidSynthOutput::Options& live,
                                                     int renderThreads = synth::offlineRenderThreads());

// Renders a take as the live synth played it, with a synth of its own made
// from options (offlineSynthOptions), and hands each block to block: every
// message of the take at its time, each note still sounding at the take's
// end ended there (as the MIDI file ends it), then the tail. progress is
// told the share done (0 to 1) now and then; cancelled is looked at between
// blocks. Empty when cancelled, when block refused one, or when the synth
// cannot sound (problem then says why).
std::optional<RenderedLength> renderTake(const Take& take, const synth::FluidSynthOutput::Options& options,
                                         const RenderedBlock& block, const std::function<void(double share)>& progress,
                                         const std::atomic<bool>& cancelled, std::string& problem,
                                         int renderThreads = synth::offlineRenderThreads());

// The whole sound of a take at once, as renderTake() renders it.
struct RenderedTake {
    std::vector<float> samples; // interleaved, left first
    std::int64_t takeFrames = 0;
    std::int64_t frames() const { return static_cast<std::int64_t>(samples.size()) / AudioChannels; }
};
std::optional<RenderedTake> renderWholeTake(const Take& take, const synth::FluidSynthOutput::Options& options,
                                            std::string& problem, int renderThreads = synth::offlineRenderThreads());

} // namespace recording
