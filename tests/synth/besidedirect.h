// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The engine rendered block by block, and held to FluidSynth driven directly
// with what went in before each block, for the tests that feed it from
// another thread or a backlog.

#include "synth/fluidsynthoutput.h"
#include "tests/synth/directsynth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

namespace test {

// The synth offline, at the direct synth's gain and without the limiter, its
// programs chosen on the program thread; none without a soundfont.
inline std::optional<synth::FluidSynthOutput::Options> besideDirectOptions()
{
    auto options = offlineSynthOptions(Rate);
    if (options.soundFont.empty())
        return std::nullopt;
    options.gain = Gain;
    options.limitOutput = false;
    options.changeProgramsInBackground = true;
    return options;
}

// The blocks rendered, and how many commands had gone in after each.
struct RenderedBlocks {
    explicit RenderedBlocks(int frames)
        : frames(frames)
    {
    }
    void render(synth::FluidSynthOutput& engine)
    {
        const std::size_t at = left.size();
        left.resize(at + static_cast<std::size_t>(frames));
        right.resize(at + static_cast<std::size_t>(frames));
        engine.render(left.data() + at, right.data() + at, frames);
        appliedAfter.push_back(engine.appliedCommands());
    }

    // The loudest sample of the last count frames.
    float lastPeak(std::size_t count) const
    {
        float loudest = 0;
        for (std::size_t at = left.size() - std::min(count, left.size()); at < left.size(); ++at)
            loudest = std::max({loudest, std::abs(left[at]), std::abs(right[at])});
        return loudest;
    }

    int frames;
    std::vector<float> left, right;
    std::vector<std::uint64_t> appliedAfter;
};

// Compares the blocks, from the first, with FluidSynth given the commands
// sent in order before each, as far as the commands go; answers how many
// blocks it compared, or 0 after a failure.
inline std::size_t expectAsDirect(const RenderedBlocks& blocks, const std::vector<synth::SynthCommand>& sent)
{
    DirectSynth direct;
    const auto frames = static_cast<std::size_t>(blocks.frames);
    std::vector<float> left(frames), right(frames);
    std::size_t next = 0, block = 0;
    for (; block < blocks.appliedAfter.size() && blocks.appliedAfter[block] <= sent.size(); ++block) {
        for (; next < blocks.appliedAfter[block]; ++next) {
            if (sent[next].kind == synth::SynthCommand::Kind::Level)
                direct.setLevel(sent[next].level);
            else
                direct.play(sent[next].message);
        }
        direct.render(left.data(), right.data(), blocks.frames);
        for (std::size_t i = 0; i < frames; ++i) {
            const std::size_t at = block * frames + i;
            if (blocks.left[at] != left[i] || blocks.right[at] != right[i]) {
                ADD_FAILURE() << "block " << block << ", frame " << i << ": " << blocks.left[at] << ", "
                              << blocks.right[at] << " where FluidSynth makes " << left[i] << ", " << right[i];
                return 0;
            }
        }
    }
    return block;
}

} // namespace test
