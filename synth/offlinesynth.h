// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "synth/fluidsynthsetup.h"
#include "synth/programloader.h"
#include "synth/renderpass.h"
#include "synth/synthcommand.h"
#include "synth/synthturn.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace synth {

// The program's synth without a stream, for sound made offline (a run saved
// as an audio file, on a worker thread): the same FluidSynth settings,
// soundfont, gain, reverb, chorus and limiter as the live synth, and the same
// render pass (renderpass.h), so that the same messages before the same
// blocks give the live synth's samples, to the sample. One thread uses it at
// a time; it has no threads of its own.
class OfflineSynth {
public:
    explicit OfflineSynth(const SynthSettings& settings);
    ~OfflineSynth();
    OfflineSynth(const OfflineSynth&) = delete;
    OfflineSynth& operator=(const OfflineSynth&) = delete;

    // What is missing for sound, in a few words, or empty when nothing is.
    const std::string& problem() const { return problem_; }

    // Puts a message, or a level, into the synth before the next block.
    void play(const SynthCommand& command);
    // Renders frames of stereo audio into left and right.
    void render(float* left, float* right, int frames);

private:
    SynthSettings settings_;
    SynthTurn turn_; // unused by anyone else: there is no audio thread
    FluidSynthInstance fluid_;
    std::unique_ptr<RenderPass> pass_;
    std::unique_ptr<ProgramLoader> loader_;
    std::string problem_;
};

// A message and the frame it is sent at.
struct TimedCommand {
    std::int64_t frame = 0;
    SynthCommand command;
};

struct StereoAudio {
    std::vector<float> left;
    std::vector<float> right;
};

// The live synth renders a message at the start of the block that follows
// it; this is its block, in frames: PipeWire's cycle at its shortest.
inline constexpr int OfflineBlockFrames = 128;

// Renders frames of sound from the commands, in the order given (their frames
// rising), in blocks of blockFrames: each command goes in at the start of the
// first block that begins at or after its frame, as the live synth puts what
// it is sent in at the start of the next block it renders.
StereoAudio renderOffline(const SynthSettings& settings, std::span<const TimedCommand> commands, std::int64_t frames,
                          int blockFrames = OfflineBlockFrames, std::string* problem = nullptr);

} // namespace synth
