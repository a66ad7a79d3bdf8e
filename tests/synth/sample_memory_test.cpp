// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "midi/shortmessage.h"
#include "synth/fluidsynthoutput.h"
#include "tests/support/systemsoundfont.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr int Rate = 48000;
constexpr int Block = Rate / 100;

struct Mode {
    std::string name;
    bool changeProgramsInBackground;
};

void PrintTo(const Mode& mode, std::ostream* out)
{
    *out << mode.name;
}

class SampleMemory : public ::testing::TestWithParam<Mode> {
protected:
    void SetUp() override
    {
        auto options = test::offlineSynthOptions(Rate);
        if (options.soundFont.empty())
            GTEST_SKIP() << "no General MIDI soundfont installed";
        options.changeProgramsInBackground = GetParam().changeProgramsInBackground;
        synth = synth::FluidSynthOutput::create(options);
        ASSERT_TRUE(synth->tellsVoices()) << synth->problem();
    }

    void send(std::uint8_t status, std::uint8_t data1, std::uint8_t data2 = 0)
    {
        synth->send(midi::makeMessage(status, data1, data2));
    }

    void render(int blocks)
    {
        std::vector<float> left(Block), right(Block);
        for (int b = 0; b < blocks; ++b)
            synth->render(left.data(), right.data(), Block);
    }

    // Renders until no note sounds any more, at most 20 s of sound.
    bool renderUntilSilent()
    {
        for (int b = 0; b < 2000; ++b) {
            render(1);
            if (synth->channelOneVoices().sounding.none())
                return true;
        }
        return false;
    }

    // The piano chosen and one of its keys struck; the organ chosen while it
    // sounds, and the piano again for a moment (as the instrument list sends
    // program 0 before its own), then the organ, and the key let go. Once it
    // has died away the organ is chosen once more: the piano is no longer in
    // use.
    void strikeAndChange(std::uint8_t note, std::uint8_t velocity)
    {
        change(0);
        send(0x90, note, velocity);
        render(10);
        change(19);
        render(1);
        change(0);
        change(19);
        send(0x80, note);
        ASSERT_TRUE(renderUntilSilent()) << "note " << int(note);
        change(19);
        render(1);
    }

    // A program change, once it is in.
    void change(std::uint8_t program)
    {
        send(0xC0, program);
        synth->waitForPrograms();
    }

    // The heap in use, large blocks (which the C library maps one by one)
    // included.
    static long heapInUse()
    {
        const struct mallinfo2 heap = mallinfo2();
        return static_cast<long>(heap.uordblks + heap.hblkhd);
    }

    std::unique_ptr<synth::FluidSynthOutput> synth;
};

TEST_P(SampleMemory, TheSamplesOfNotesThatSoundedThroughAChangeAreLetGo)
{
    // Keys across the piano at two loudnesses: each plays samples of its
    // own, which a note that sounded through a change once kept for good.
    // FluidSynth's sample cache belongs to the process, so the first case
    // of a process to play a sample is the one that shows whether it stays;
    // CTest runs each case in a process of its own.
    // The heap is counted with the organ in use and nothing sounding, before
    // and after.
    change(19);
    render(1);
    const long before = heapInUse();
    int struck = 0;
    for (std::uint8_t note = 21; note <= 108; note += 11) {
        for (const std::uint8_t velocity : {40, 120}) {
            strikeAndChange(note, velocity);
            ++struck;
        }
    }
    const long after = heapInUse();
    // A piano sample is tens to hundreds of kilobytes; with the organ in use
    // the synth holds in the heap what it held before the keys, give or
    // take its bookkeeping.
    const long grown = after - before;
    EXPECT_LT(grown, 16 * 1024) << struck << " keys; heap in use before " << before << " bytes, after " << after;
}

INSTANTIATE_TEST_SUITE_P(Modes, SampleMemory,
                         ::testing::Values(Mode{"ChangesOnTheSendersThread", false},
                                           Mode{"ChangesOnTheProgramThread", true}),
                         [](const auto& info) { return info.param.name; });

} // namespace
