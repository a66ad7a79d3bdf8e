// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "midi/port.h"
#include "midi/register.h"
#include "synth/fluidsynthoutput.h"
#include "tests/support/systemsoundfont.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr int Rate = 48000;

// The built-in synth as the program starts it, without an audio device:
// set up and loaded on its own thread, rendered offline here.
class BackgroundStart : public ::testing::Test {
protected:
    void SetUp() override
    {
        options = test::offlineSynthOptions(Rate);
        if (options.soundFont.empty())
            GTEST_SKIP() << "no General MIDI soundfont installed";
        options.loadInBackground = true;
    }

    // Renders in blocks of 10 ms, as an audio stream asks for them.
    float peakOf(double seconds)
    {
        constexpr int Block = Rate / 100;
        std::vector<float> left(Block), right(Block);
        float peak = 0;
        for (int done = 0; done < static_cast<int>(seconds * Rate); done += Block) {
            synth->render(left.data(), right.data(), Block);
            for (int i = 0; i < Block; ++i)
                peak = std::max(
                    {peak, std::abs(left[static_cast<std::size_t>(i)]), std::abs(right[static_cast<std::size_t>(i)])});
        }
        return peak;
    }

    synth::FluidSynthOutput::Options options;
    std::unique_ptr<synth::FluidSynthOutput> synth;
};

TEST_F(BackgroundStart, ANotePlayedBeforeTheSynthIsReadyStillSounds)
{
    synth = synth::FluidSynthOutput::create(options);
    synth->send(midi::makeMessage(0x90, 60, 100));
    // The soundfont takes far longer to load than the line above to run; were
    // the synth ready already, this test would not test the early note.
    ASSERT_FALSE(synth->ready());
    synth->waitUntilReady();
    ASSERT_TRUE(synth->hasSoundFont()) << synth->problem();
    EXPECT_GT(peakOf(0.5), 0.01f);
}

TEST_F(BackgroundStart, MessagesBeforeReadyKeepTheirOrder)
{
    synth = synth::FluidSynthOutput::create(options);
    // A note, then all notes off: in this order nothing is left sounding; the
    // other way round the note would still sound.
    synth->send(midi::makeMessage(0x90, 60, 100));
    synth->send(midi::makeMessage(0xB0, 120, 0));
    ASSERT_FALSE(synth->ready());
    synth->waitUntilReady();
    EXPECT_LT(peakOf(0.5), 1e-4f);
}

TEST_F(BackgroundStart, AVolumeSetBeforeReadyApplies)
{
    synth = synth::FluidSynthOutput::create(options);
    synth->setVolume(0x7FFF);
    ASSERT_FALSE(synth->ready());
    synth->waitUntilReady();
    EXPECT_NEAR(synth->gain(), options.gain * 0x7FFF / 0xFFFF, 1e-4);
}

TEST_F(BackgroundStart, ANoteAfterALongSilenceWakesTheSynth)
{
    options.loadInBackground = false;
    synth = synth::FluidSynthOutput::create(options);
    ASSERT_TRUE(synth->hasSoundFont()) << synth->problem();
    EXPECT_LT(peakOf(4.0), 1e-6f);
    ASSERT_TRUE(synth->resting()) << "four silent seconds put the synth to rest";
    synth->send(midi::makeMessage(0x90, 60, 100));
    EXPECT_GT(peakOf(0.3), 0.01f);
    EXPECT_FALSE(synth->resting());
}

} // namespace
