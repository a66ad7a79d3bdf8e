// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// FluidSynth itself, driven directly with the synth's settings, for the tests
// that hold the engine to it sample for sample.

#include "midi/shortmessage.h"
#include "tests/support/systemsoundfont.h"

#include <fluidsynth.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace test {

constexpr int Rate = 48000;
constexpr int Block = Rate / 100;
constexpr double Gain = 0.5;

// A message, or a level of the port volume (volume >= 0), before a block.
struct Step {
    int block = 0;
    midi::MidiBytes message{};
    int volume = -1;
};

struct Stereo {
    explicit Stereo(int blocks = 0)
        : left(static_cast<std::size_t>(blocks * Block))
        , right(static_cast<std::size_t>(blocks * Block))
    {
    }
    std::vector<float> left, right;
};

// Puts one message into FluidSynth, by the call that FluidSynth has for it.
inline void applyDirectly(fluid_synth_t* synth, const midi::MidiBytes& message)
{
    const int channel = message.status() & 0x0F;
    const int d1 = message.data1(), d2 = message.data2();
    switch (message.status() & 0xF0) {
    case 0x80:
        fluid_synth_noteoff(synth, channel, d1);
        break;
    case 0x90:
        if (d2 == 0)
            fluid_synth_noteoff(synth, channel, d1);
        else
            fluid_synth_noteon(synth, channel, d1, d2);
        break;
    case 0xA0:
        fluid_synth_key_pressure(synth, channel, d1, d2);
        break;
    case 0xB0:
        fluid_synth_cc(synth, channel, d1, d2);
        break;
    case 0xC0:
        fluid_synth_program_change(synth, channel, d1);
        break;
    case 0xD0:
        fluid_synth_channel_pressure(synth, channel, d1);
        break;
    case 0xE0:
        fluid_synth_pitch_bend(synth, channel, d1 | (d2 << 7));
        break;
    default:
        if (message.status() == 0xFF)
            fluid_synth_system_reset(synth);
        break;
    }
}

// FluidSynth with the synth's settings, its channels but the first without
// an instrument as the synth leaves them.
class DirectSynth {
public:
    explicit DirectSynth(double gain = Gain)
        : gain_(gain)
        , settings_(settingsFor(gain))
        , synth_(new_fluid_synth(settings_))
    {
        EXPECT_NE(fluid_synth_sfload(synth_, soundFont().c_str(), 1), FLUID_FAILED);
        for (int channel = 1; channel < fluid_synth_count_midi_channels(synth_); ++channel)
            fluid_synth_unset_program(synth_, channel);
    }
    ~DirectSynth()
    {
        delete_fluid_synth(synth_);
        delete_fluid_settings(settings_);
    }
    DirectSynth(const DirectSynth&) = delete;
    DirectSynth& operator=(const DirectSynth&) = delete;

    void play(const midi::MidiBytes& message) { applyDirectly(synth_, message); }
    void setVolume(int volume) { fluid_synth_set_gain(synth_, static_cast<float>(gain_ * volume / 65535.0)); }
    void setLevel(float level) { fluid_synth_set_gain(synth_, static_cast<float>(gain_ * level)); }
    void render(float* left, float* right, int frames)
    {
        fluid_synth_write_float(synth_, frames, left, 0, 1, right, 0, 1);
    }

private:
    // The settings have to be complete before the synth is made from them.
    static fluid_settings_t* settingsFor(double gain)
    {
        fluid_settings_t* settings = new_fluid_settings();
        fluid_settings_setnum(settings, "synth.sample-rate", Rate);
        fluid_settings_setnum(settings, "synth.gain", gain);
        fluid_settings_setint(settings, "synth.dynamic-sample-loading", 1);
        return settings;
    }

    double gain_;
    fluid_settings_t* settings_ = nullptr;
    fluid_synth_t* synth_ = nullptr;
};

// Each step applied at once before its block, in order.
inline Stereo renderDirectly(const std::vector<Step>& steps, int blocks)
{
    DirectSynth synth;
    Stereo out(blocks);
    std::size_t next = 0;
    for (int b = 0; b < blocks; ++b) {
        for (; next < steps.size() && steps[next].block == b; ++next) {
            if (steps[next].volume >= 0)
                synth.setVolume(steps[next].volume);
            else
                synth.play(steps[next].message);
        }
        const auto at = static_cast<std::ptrdiff_t>(b) * Block;
        synth.render(out.left.data() + at, out.right.data() + at, Block);
    }
    return out;
}

inline float peak(const Stereo& audio)
{
    float loudest = 0;
    for (std::size_t i = 0; i < audio.left.size(); ++i)
        loudest = std::max({loudest, std::abs(audio.left[i]), std::abs(audio.right[i])});
    return loudest;
}

inline void expectSameSamples(const Stereo& heard, const Stereo& expected)
{
    ASSERT_EQ(heard.left.size(), expected.left.size());
    for (std::size_t i = 0; i < heard.left.size(); ++i) {
        ASSERT_EQ(heard.left[i], expected.left[i]) << "left, frame " << i;
        ASSERT_EQ(heard.right[i], expected.right[i]) << "right, frame " << i;
    }
}

} // namespace test
