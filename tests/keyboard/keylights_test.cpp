// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "keylights.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using keyboard::KeyLights;
using std::chrono::milliseconds;

const KeyLights::Clock::time_point Start{};

KeyLights::Keys keys(std::initializer_list<int> notes)
{
    KeyLights::Keys k;
    for (const int note : notes)
        k.set(static_cast<std::size_t>(note));
    return k;
}

KeyLights::Voices voices(std::uint64_t blocks, std::initializer_list<int> sounding)
{
    return {blocks, keys(sounding)};
}

TEST(KeyLights, ANoteOnLightsItsKeyOnceAndANoteOffDarkensItAtOnce)
{
    KeyLights lights;
    EXPECT_EQ(lights.noteOn(60, Start, std::nullopt), keys({60}));
    EXPECT_EQ(lights.noteOn(60, Start + milliseconds(5), std::nullopt), keys({}));
    EXPECT_EQ(lights.noteOn(61, Start, 7), keys({61}));
    EXPECT_EQ(lights.lit(), keys({60, 61}));
    EXPECT_EQ(lights.noteOff(60), keys({60}));
    EXPECT_EQ(lights.noteOff(60), keys({}));
    EXPECT_EQ(lights.lit(), keys({61}));
}

TEST(KeyLights, OnlyThePicturesKeysLight)
{
    KeyLights lights;
    for (const int note : {0, 34, 82, 127})
        EXPECT_EQ(lights.noteOn(note, Start, std::nullopt), keys({})) << note;
    EXPECT_EQ(lights.noteOn(35, Start, std::nullopt), keys({35}));
    EXPECT_EQ(lights.noteOn(81, Start, std::nullopt), keys({81}));
    EXPECT_FALSE(lights.noteOff(0).any());
}

// When a key lit by a note-on goes dark again, for a note struck at Start.
struct DarkCase {
    std::string name;
    std::optional<std::uint64_t> blocksAtNoteOn; // the synth's count then
    milliseconds later; // when the keys are looked at
    std::optional<KeyLights::Voices> voices; // what the synth tells then
    bool lit;
};

class KeyGoesDark : public testing::TestWithParam<DarkCase> {};

TEST_P(KeyGoesDark, WhenItsSoundHasEnded)
{
    const DarkCase& c = GetParam();
    KeyLights lights;
    lights.noteOn(60, Start, c.blocksAtNoteOn);
    lights.noteOn(40, Start, c.blocksAtNoteOn);
    const auto changed = lights.update(Start + c.later, c.voices);
    EXPECT_EQ(lights.lit().test(60), c.lit);
    EXPECT_EQ(changed.test(60), !c.lit);
}

INSTANTIATE_TEST_SUITE_P(Table, KeyGoesDark,
                         testing::Values(
                             // Where no synth tells of its voices: dark 300 ms after the note-on.
                             DarkCase{"UnheardJustBefore", std::nullopt, milliseconds(299), std::nullopt, true},
                             DarkCase{"UnheardAtTheTime", std::nullopt, milliseconds(300), std::nullopt, false},
                             DarkCase{"UnheardEvenIfASynthTellsLater", std::nullopt, milliseconds(300),
                                      voices(50, {60}), false},
                             // The synth's voices decide, however long the sound lasts.
                             DarkCase{"StillSounding", 10, milliseconds(20000), voices(5000, {60}), true},
                             DarkCase{"DiedAway", 10, milliseconds(50), voices(20, {40}), false},
                             // The block being rendered at the note-on may not hold it yet.
                             DarkCase{"NotYetRendered", 10, milliseconds(50), voices(11, {}), true},
                             DarkCase{"RenderedButSilent", 10, milliseconds(50), voices(12, {}), false},
                             // A synth that stops telling, its audio gone: by the time again.
                             DarkCase{"SynthStoppedTellingEarly", 10, milliseconds(100), std::nullopt, true},
                             DarkCase{"SynthStoppedTellingLate", 10, milliseconds(300), std::nullopt, false}),
                         [](const testing::TestParamInfo<DarkCase>& info) { return info.param.name; });

TEST(KeyLights, AKeyStruckAgainIsTimedFromItsLatestNoteOn)
{
    KeyLights lights;
    lights.noteOn(60, Start, std::nullopt);
    lights.noteOn(60, Start + milliseconds(200), std::nullopt);
    EXPECT_FALSE(lights.update(Start + milliseconds(400), std::nullopt).any());
    EXPECT_EQ(lights.update(Start + milliseconds(500), std::nullopt), keys({60}));
    EXPECT_FALSE(lights.anyLit());
}

} // namespace
