// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "synth/limiter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numbers>
#include <vector>

namespace {

using synth::OutputLimiter;

constexpr double Rate = 48000.0;

// Interleaved stereo: a sine of the given amplitudes on each side.
std::vector<float> sine(double seconds, float left, float right, double hz = 440.0)
{
    const auto frames = static_cast<std::size_t>(seconds * Rate);
    std::vector<float> samples(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const auto s = static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / Rate));
        samples[2 * i] = left * s;
        samples[2 * i + 1] = right * s;
    }
    return samples;
}

void limit(OutputLimiter& limiter, std::vector<float>& samples)
{
    limiter.process(samples.data(), samples.data() + 1, static_cast<int>(samples.size() / 2), 2);
}

float peak(const std::vector<float>& samples, std::size_t from = 0)
{
    float p = 0.0f;
    for (std::size_t i = from; i < samples.size(); ++i)
        p = std::max(p, std::abs(samples[i]));
    return p;
}

TEST(OutputLimiter, SoundBelowTheCeilingPassesUntouched)
{
    OutputLimiter limiter(Rate);
    const auto original = sine(0.5, 0.8f, 0.3f);
    auto samples = original;
    limit(limiter, samples);
    EXPECT_EQ(samples, original);
    EXPECT_EQ(limiter.gain(), 1.0);
}

TEST(OutputLimiter, NoSampleGoesOverTheCeiling)
{
    // Far louder than full scale, from the first sample on, and in blocks of
    // every size the audio stream may ask for.
    OutputLimiter limiter(Rate);
    auto samples = sine(1.0, 6.0f, 2.0f, 97.0);
    std::size_t done = 0;
    for (std::size_t block = 1; done < samples.size() / 2; block = block * 3 + 1) {
        const std::size_t frames = std::min(block, samples.size() / 2 - done);
        limiter.process(samples.data() + 2 * done, samples.data() + 2 * done + 1, static_cast<int>(frames), 2);
        done += frames;
    }
    EXPECT_LE(peak(samples), OutputLimiter::Ceiling);
    // Turned down, not cut off: the loud part still comes close to the
    // ceiling.
    EXPECT_GT(peak(samples), 0.9f * OutputLimiter::Ceiling);
}

TEST(OutputLimiter, BothSpeakersAreTurnedDownTogether)
{
    OutputLimiter limiter(Rate);
    auto samples = sine(0.5, 3.0f, 1.0f);
    limit(limiter, samples);
    for (std::size_t i = 0; i < samples.size(); i += 2) {
        if (std::abs(samples[i + 1]) > 1e-3f) {
            ASSERT_NEAR(samples[i] / samples[i + 1], 3.0f, 1e-3f) << "frame " << i / 2;
        }
    }
}

TEST(OutputLimiter, TheLevelComesBackAfterAPeak)
{
    // A loud chord, then a quiet note: a second later the quiet note is back
    // at its own level (within 0.1 dB), not held down.
    OutputLimiter limiter(Rate);
    auto loud = sine(0.2, 4.0f, 4.0f);
    limit(limiter, loud);
    EXPECT_LT(limiter.gain(), 0.25);
    auto quiet = sine(1.0, 0.1f, 0.1f);
    limit(limiter, quiet);
    EXPECT_GT(limiter.gain(), std::pow(10.0, -0.1 / 20.0));
    EXPECT_NEAR(peak(quiet, quiet.size() - std::size_t{2} * 4800), 0.1f, 0.002f);
}

TEST(OutputLimiter, NoNumberNorInfinityReachesTheSpeakers)
{
    // A fault upstream puts such a sample into a loud chord: its frame is
    // silenced, and the level on either side of it is what it would have been.
    constexpr float Nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float Inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        float left;
        float right;
    };
    constexpr Case Cases[] = {
        {"NaN on the left", Nan, 0.5f},  {"NaN on the right", 0.5f, Nan},   {"NaN on both", Nan, Nan},
        {"+inf on the left", Inf, 0.5f}, {"-inf on the right", 0.5f, -Inf}, {"inf and NaN", -Inf, Nan},
    };
    constexpr std::size_t Faulty = 2400; // the frame, 50 ms in
    for (const Case& c : Cases) {
        SCOPED_TRACE(c.name);
        OutputLimiter clean(Rate);
        auto expected = sine(0.2, 3.0f, 2.0f);
        expected[2 * Faulty] = 0.0f;
        expected[2 * Faulty + 1] = 0.0f;
        limit(clean, expected);

        OutputLimiter limiter(Rate);
        auto samples = sine(0.2, 3.0f, 2.0f);
        samples[2 * Faulty] = c.left;
        samples[2 * Faulty + 1] = c.right;
        limit(limiter, samples);
        EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](float s) { return std::isfinite(s); }));
        EXPECT_LE(peak(samples), OutputLimiter::Ceiling);
        // The frame counts as a silent one: the rest is limited exactly as
        // without the fault.
        EXPECT_EQ(samples, expected);
        EXPECT_TRUE(std::isfinite(limiter.gain()));
    }
}

} // namespace
