// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "keyboard/keylights.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using keyboard::KeyLights;
using std::chrono::milliseconds;

// Checks which keys are lit as notes, pedal changes and the synth's reports of its voices arrive.
// The calls that change the lights return the keys whose light changed, and lit() gives the whole
// state, so the tests compare both. A key goes dark by its note-off unless a pedal holds it, and
// by update once its sound has ended or its time is up. Times are passed in as offsets from Start,
// so no test has to wait.
const KeyLights::Clock::time_point Start{};

KeyLights::Keys keys(std::initializer_list<int> notes)
{
    KeyLights::Keys k;
    for (const int note : notes)
        k.set(static_cast<std::size_t>(note));
    return k;
}

// What a synth tells at one moment: its count of blocks, and the notes sounding then.
KeyLights::Voices voices(std::uint64_t blocks, std::initializer_list<int> sounding)
{
    return {blocks, keys(sounding)};
}

TEST(KeyLights, ANoteOnLightsItsKeyOnceAndANoteOffDarkensItAtOnce)
{
    KeyLights lights;
    EXPECT_EQ(lights.noteOn(60, Start, std::nullopt), keys({60}));
    // The key is lit already, so nothing changes and the set is empty.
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
    // A note-off for a note without a key is accepted and changes nothing.
    EXPECT_FALSE(lights.noteOff(0).any());
}

// When a key lit by a note-on goes dark again, for a note struck at Start.
struct DarkCase {
    // Becomes part of the test's name, so it must be unique and hold no spaces or punctuation.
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
    // A second key, so that a case can let 40 sound while 60 is silent: another key's voice must
    // not keep 60 lit.
    lights.noteOn(40, Start, c.blocksAtNoteOn);
    const auto changed = lights.update(Start + c.later, c.voices);
    EXPECT_EQ(lights.lit().test(60), c.lit);
    // update returns the keys it darkened, so 60 is among them exactly when it is no longer lit.
    EXPECT_EQ(changed.test(60), !c.lit);
}

// With a count of 10 at the note-on, a count of 11 may cover only the block already under way, so
// silence proves nothing yet. At 12 a later block is done too, and a missing voice means the sound
// has ended. A note-on without a count goes by the time alone, even if voices are told later.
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
    // 400 ms after the first note-on but only 200 ms after the second, so the key stays lit; at
    // 500 ms the second is 300 ms old.
    EXPECT_FALSE(lights.update(Start + milliseconds(400), std::nullopt).any());
    EXPECT_EQ(lights.update(Start + milliseconds(500), std::nullopt), keys({60}));
    EXPECT_FALSE(lights.anyLit());
}

// The pedals of a MIDI input: a note-off while a pedal holds its note leaves
// the key lit; the pedal rising darkens what it held, and only that.
TEST(KeyLights, TheSustainPedalHoldsAKeyLitPastItsNoteOffUntilItRises)
{
    KeyLights lights;
    lights.noteOn(60, Start, 1);
    lights.noteOn(62, Start, 1);
    EXPECT_EQ(lights.sustain(true), keys({}));
    EXPECT_EQ(lights.noteOff(60), keys({}));
    // Struck with the pedal already down, and held like a key that was down before it.
    lights.noteOn(64, Start, 1);
    EXPECT_EQ(lights.noteOff(64), keys({}));
    lights.noteOn(65, Start, 1);
    EXPECT_EQ(lights.noteOff(65), keys({}));
    lights.noteOn(65, Start, 1); // struck again: held by its key now
    EXPECT_EQ(lights.lit(), keys({60, 62, 64, 65}));
    // A repeated pedal-down must not drop what is held.
    EXPECT_EQ(lights.sustain(true), keys({}));
    // 62 was never released and 65 was struck again, so their keys still hold them.
    EXPECT_EQ(lights.sustain(false), keys({60, 64}));
    EXPECT_EQ(lights.lit(), keys({62, 65}));
    EXPECT_EQ(lights.noteOff(62), keys({62}));
    EXPECT_EQ(lights.sustain(false), keys({}));
}

TEST(KeyLights, AKeyThePedalHoldsGoesDarkWhenItsSoundHasDiedAway)
{
    KeyLights lights;
    lights.sustain(true);
    lights.noteOn(60, Start, 10);
    lights.noteOn(61, Start, 10);
    lights.noteOff(60);
    lights.noteOff(61);
    // The pedal is still down, but it cannot keep a key lit whose voice is gone; 61 still sounds
    // and stays.
    EXPECT_EQ(lights.update(Start + milliseconds(5000), voices(500, {61})), keys({60}));
    // Only 61: a key that update has darkened is not reported again.
    EXPECT_EQ(lights.sustain(false), keys({61}));
    EXPECT_FALSE(lights.anyLit());
}

TEST(KeyLights, TheSostenutoPedalHoldsTheKeysItFoundDown)
{
    KeyLights lights;
    lights.noteOn(60, Start, 1);
    lights.noteOn(64, Start, 1);
    // Released before the pedal goes down, so the pedal does not catch it.
    lights.noteOff(64);
    EXPECT_EQ(lights.sostenuto(true), keys({}));
    lights.noteOn(67, Start, 1);
    EXPECT_EQ(lights.noteOff(60), keys({}));
    EXPECT_EQ(lights.noteOff(67), keys({67})) << "struck after the pedal went down";
    // The pedal is down already, so this takes no new stock of the keys: 60, by now released,
    // would be missing from it.
    EXPECT_EQ(lights.sostenuto(true), keys({}));
    EXPECT_EQ(lights.lit(), keys({60}));
    EXPECT_EQ(lights.sostenuto(false), keys({60}));
    // Down again, it finds no key down.
    lights.noteOn(69, Start, 1);
    lights.noteOff(69);
    lights.sostenuto(true);
    EXPECT_FALSE(lights.anyLit());
}

TEST(KeyLights, AKeyBothPedalsHoldGoesDarkWhenTheLastOfThemRises)
{
    KeyLights lights;
    lights.noteOn(60, Start, 1);
    lights.sostenuto(true);
    lights.sustain(true);
    // Struck after the sostenuto pedal went down, so only the sustain pedal holds it.
    lights.noteOn(62, Start, 1);
    lights.noteOff(60);
    lights.noteOff(62);
    EXPECT_EQ(lights.sustain(false), keys({62}));
    EXPECT_EQ(lights.sostenuto(false), keys({60}));

    // The same key again with the pedals rising in the other order; all keys are dark at this
    // point.
    lights.noteOn(60, Start, 1);
    lights.sostenuto(true);
    lights.sustain(true);
    lights.noteOff(60);
    EXPECT_EQ(lights.sostenuto(false), keys({}));
    EXPECT_EQ(lights.sustain(false), keys({60}));
}

TEST(KeyLights, AllNotesOffLeavesWhatThePedalHoldsAndAllSoundOffDarkensEverything)
{
    KeyLights lights;
    lights.noteOn(50, Start, 1);
    lights.noteOn(52, Start, 1);
    // Both keys are still down, yet with no pedal they go dark as by a note-off.
    EXPECT_EQ(lights.allNotesOff(), keys({50, 52}));
    lights.noteOn(50, Start, 1);
    lights.sustain(true);
    lights.noteOn(52, Start, 1);
    // With the pedal down it acts as a note-off for each key, which the pedal then holds.
    EXPECT_EQ(lights.allNotesOff(), keys({}));
    EXPECT_EQ(lights.lit(), keys({50, 52}));
    // Darkens held keys too, and clears the hold, so the pedal rising afterwards has nothing to
    // report.
    EXPECT_EQ(lights.allSoundOff(), keys({50, 52}));
    EXPECT_EQ(lights.sustain(false), keys({}));
}

} // namespace
