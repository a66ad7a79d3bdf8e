// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "recording/runaudio.h"

#include <algorithm>
#include <bitset>
#include <cmath>
#include <vector>

namespace recording {

namespace {

// Between messages the synth renders this much at once. FluidSynth's render
// threads meet at the end of each call, so fewer, longer calls lose less to
// a thread the machine keeps waiting. The samples are the same, as
// FluidSynth renders its own 64-frame blocks whatever it is asked for; only
// a rest after 3 s of silence (renderpass.h) begins at the end of a call.
constexpr int RenderStretchFrames = 16 * RenderBlockFrames;

} // namespace

synth::FluidSynthOutput::Options offlineSynthOptions(const synth::FluidSynthOutput::Options& live, int renderThreads)
{
    // Made afresh rather than copied, so that none of the live synth's
    // threads, stream or callbacks comes along.
    synth::FluidSynthOutput::Options offline;
    offline.soundFont = live.soundFont;
    offline.dynamicSampleLoading = live.dynamicSampleLoading;
    offline.gain = live.gain;
    offline.limitOutput = live.limitOutput;
    offline.startAudio = false;
    offline.sampleRate = AudioSampleRate;
    offline.renderThreads = renderThreads;
    return offline;
}

std::optional<RenderedLength> renderTake(const Take& take, const synth::FluidSynthOutput::Options& options,
                                         const RenderedBlock& block, const std::function<void(double share)>& progress,
                                         const std::atomic<bool>& cancelled, std::string& problem, int renderThreads)
{
    const auto synth = synth::FluidSynthOutput::create(offlineSynthOptions(options, renderThreads));
    synth->waitUntilReady();
    if (!synth->hasSoundFont()) {
        problem = synth->problem();
        return std::nullopt;
    }

    const std::int64_t lastTick = take.sent.empty() ? 0 : take.sent.back().tick;
    const std::int64_t end = frameOfTick(std::max(take.endTick, lastTick));
    const auto longestTail = static_cast<std::int64_t>(LongestTailSeconds * AudioSampleRate);
    const auto expected = static_cast<double>(end + longestTail);
    const auto floor = static_cast<float>(std::pow(10.0, TailFloorDbfs / 20.0));
    std::vector<float> samples(static_cast<std::size_t>(RenderStretchFrames) * AudioChannels);

    std::int64_t frame = 0;
    int blocks = 0;
    float loudest = 0.0f; // of the last block
    bool sent = true; // whether messages went in since the last render
    // Renders at most frames, at most most of them at once, and hands them on
    // block by block; false once cancelled or refused. Right after messages
    // it renders one block, as the live stream does, so that whatever the
    // synth leaves for its next block goes in where it would live; so it
    // does while a block's share leaves commands for the next ones.
    const auto render = [&](std::int64_t frames, int most) {
        const auto n = static_cast<int>(std::min<std::int64_t>(frames, sent ? RenderBlockFrames : most));
        synth->renderInterleaved(samples.data(), n);
        sent = synth->commandsWaiting();
        for (int at = 0; at < n; at += RenderBlockFrames) {
            const int m = std::min(RenderBlockFrames, n - at);
            const std::span<const float> rendered(samples.data() + static_cast<std::ptrdiff_t>(at) * AudioChannels,
                                                  static_cast<std::size_t>(m) * AudioChannels);
            loudest = 0.0f;
            for (const float s : rendered)
                loudest = std::max(loudest, std::abs(s));
            frame += m;
            if (progress && ++blocks % 10 == 0)
                progress(static_cast<double>(frame) / expected);
            if (!block(rendered) || cancelled.load(std::memory_order_relaxed))
                return false;
        }
        return true;
    };
    const auto renderUntil = [&](std::int64_t until) {
        while (frame < until)
            if (!render(until - frame, RenderStretchFrames))
                return false;
        return true;
    };

    std::bitset<128> sounding;
    for (const auto& [tick, message] : take.sent) {
        // A message goes into the synth before the frame at its tick is
        // rendered, as the live synth takes it in at the start of a block.
        if (!renderUntil(frameOfTick(tick)))
            return std::nullopt;
        synth->send(message);
        sent = true;
        if (midi::isNoteOn(message))
            sounding.set(message.data1());
        else if (midi::isNoteOff(message))
            sounding.reset(message.data1());
    }
    if (!renderUntil(end))
        return std::nullopt;
    for (std::size_t note = 0; note < sounding.size(); ++note)
        if (sounding[note])
            synth->send(midi::makeMessage(midi::statusByte(midi::Status::NoteOff), static_cast<std::uint8_t>(note), 0));
    sent = true;

    // The tail: whole blocks, up to the first that stays below the floor.
    do {
        if (!render(end + longestTail - frame, RenderBlockFrames))
            return std::nullopt;
    } while (loudest >= floor && frame < end + longestTail);
    if (progress)
        progress(1.0);
    return RenderedLength{end, frame};
}

std::optional<RenderedTake> renderWholeTake(const Take& take, const synth::FluidSynthOutput::Options& options,
                                            std::string& problem, int renderThreads)
{
    RenderedTake out;
    const std::atomic<bool> cancelled{false};
    const auto length = renderTake(
        take, options,
        [&out](std::span<const float> samples) {
            out.samples.insert(out.samples.end(), samples.begin(), samples.end());
            return true;
        },
        nullptr, cancelled, problem, renderThreads);
    if (!length)
        return std::nullopt;
    out.takeFrames = length->takeFrames;
    return out;
}

} // namespace recording
