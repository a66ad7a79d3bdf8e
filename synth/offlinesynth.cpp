// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "synth/offlinesynth.h"

#include "diagnostics/logger.h"

#include <algorithm>

namespace synth {

// Without a FluidSynth instance pass_ and loader_ stay null, which the other methods check for; a
// soundfont problem is only noted, and the pass still renders.
OfflineSynth::OfflineSynth(const SynthSettings& settings)
    : settings_(settings)
    , fluid_(settings)
{
    if (!fluid_.synth()) {
        problem_ = "the synthesizer could not be set up";
        return;
    }
    pass_ = std::make_unique<RenderPass>(fluid_.synth(), settings.sampleRate, settings.gain, settings.limitOutput);
    loader_ = std::make_unique<ProgramLoader>(turn_, settings.dynamicSampleLoading, false,
                                              [](const std::string& line) { diagnostics::logger().sayOnce(line); });
    loader_->attach(fluid_.synth(), fluid_.polyphony(), settings.soundFont.string());
    problem_ = fluid_.loadSoundFont();
}

OfflineSynth::~OfflineSynth()
{
    // Null when set-up failed. The release runs here, while fluid_ still exists.
    if (loader_)
        loader_->releaseAll();
}

void OfflineSynth::play(const SynthCommand& command)
{
    if (!pass_)
        return;
    // A message that selects instruments goes to the loader instead of the pass, not to both.
    if (command.kind == SynthCommand::Kind::Message && selectsInstruments(command.message))
        loader_->apply(command.message);
    else
        pass_->apply(command);
    pass_->wake();
}

void OfflineSynth::render(float* left, float* right, int frames)
{
    if (!pass_) {
        RenderPass::silence(frames, left, right, 1);
        return;
    }
    pass_->render(frames, left, right, 1);
}

StereoAudio renderOffline(const SynthSettings& settings, std::span<const TimedCommand> commands, std::int64_t frames,
                          int blockFrames, std::string* problem)
{
    OfflineSynth synth(settings);
    // A problem does not end the run: the audio still has its full length.
    if (problem)
        *problem = synth.problem();
    StereoAudio audio{std::vector<float>(static_cast<std::size_t>(frames)),
                      std::vector<float>(static_cast<std::size_t>(frames))};
    std::size_t next = 0;
    // blockFrames must be above zero, or start never advances. For 300 frames in blocks of 128,
    // the last block starts at 256 and holds 44.
    for (std::int64_t start = 0; start < frames; start += blockFrames) {
        const std::int64_t end = std::min<std::int64_t>(start + blockFrames, frames);
        // A command at frame 130 goes in at 256 with blocks of 128; one after the last block's
        // start is never played. One out of order holds back those behind it.
        for (; next < commands.size() && commands[next].frame <= start; ++next)
            synth.play(commands[next].command);
        synth.render(audio.left.data() + start, audio.right.data() + start, static_cast<int>(end - start));
    }
    return audio;
}

} // namespace synth
