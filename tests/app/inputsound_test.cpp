// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/outputs.h"
#include "keyboard/picture.h"
#include "synth/fluidsynthoutput.h"
#include "tests/app/inputfixture.h"
#include "tests/support/systemsoundfont.h"

#include <gtest/gtest.h>

#include <QTest>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

using test::hex;
using test::InputFixture;

constexpr int Rate = 48000;
constexpr std::uint8_t ChurchOrgan = 19;
constexpr std::uint8_t Flute = 73;

struct Audio {
    std::vector<float> mono;

    double decibels() const
    {
        double sum = 0;
        for (const float s : mono)
            sum += double{s} * s;
        const auto count = static_cast<double>(std::max<std::size_t>(mono.size(), 1));
        return 20.0 * std::log10(std::max(std::sqrt(sum / count), 1e-12));
    }
    // Energy at a frequency (Goertzel).
    double energyAt(double hz) const
    {
        const double w = 2.0 * std::numbers::pi * hz / Rate;
        double s1 = 0, s2 = 0;
        for (const float x : mono) {
            const double s = x + 2.0 * std::cos(w) * s1 - s2;
            s2 = s1;
            s1 = s;
        }
        return s1 * s1 + s2 * s2 - 2.0 * std::cos(w) * s1 * s2;
    }
    // The note, in semitones, at which the sound is strongest, to a
    // twentieth of a semitone.
    double pitch(double lowest, double highest) const
    {
        double best = lowest;
        double most = -1;
        for (double note = lowest; note <= highest; note += 0.05) {
            const double energy = energyAt(440.0 * std::pow(2.0, (note - 69.0) / 12.0));
            if (energy > most) {
                most = energy;
                best = note;
            }
        }
        return best;
    }
};

// The MIDI input of the real window played into the real built-in synth,
// rendered here: the whole way a controller's message goes, from the bytes
// to the sound, with the keys lit from the synth's voices.
class InputSound : public ::testing::Test {
protected:
    void SetUp() override
    {
        synth = test::addOfflineSynth(in.f.recorder.port, Rate);
        if (!synth)
            GTEST_SKIP() << "no General MIDI soundfont installed";
        ASSERT_TRUE(synth->hasSoundFont()) << synth->problem();
        in.f.form->setVoiceSource(app::voicesOf(synth));
    }

    Audio render(double seconds)
    {
        const auto frames = static_cast<std::size_t>(seconds * Rate);
        std::vector<float> left(frames), right(frames);
        // In blocks as the audio stream asks for them, so that the key
        // lights see the voices change.
        for (std::size_t at = 0; at < frames; at += 256) {
            const auto n = static_cast<int>(std::min<std::size_t>(256, frames - at));
            synth->render(left.data() + at, right.data() + at, n);
        }
        Audio audio;
        for (std::size_t i = 0; i < frames; ++i)
            audio.mono.push_back(0.5f * (left[i] + right[i]));
        return audio;
    }

    bool lit(int note) const
    {
        // A few frames of the window, for the lights to look at the voices.
        QTest::qWait(100);
        return in.f.form->ImageKeyboard->litKeys().test(static_cast<std::size_t>(note));
    }

    InputFixture in;
    synth::FluidSynthOutput* synth = nullptr;
};

// The organ holds a note for as long as its key is down, and a few hundred
// milliseconds after it is up it is silent: held past its note-off, it is the
// pedal that holds it.
TEST_F(InputSound, TheSustainPedalHoldsANotePastItsNoteOffUntilItRises)
{
    in.send({{0xC0, ChurchOrgan}, {0x90, 64, 100}});
    render(0.5);
    const double held = render(0.3).decibels();
    EXPECT_GT(held, -60.0);
    in.send({{0x80, 64, 0}});
    render(1.5);
    const double ended = render(0.3).decibels();
    EXPECT_LT(ended, held - 50.0) << "without the pedal the organ's note ends at its note-off";
    EXPECT_FALSE(lit(64));

    in.send({{0x90, 60, 100}});
    render(0.5);
    in.send({{0xB0, 64, 127}, {0x80, 60, 0}});
    render(1.5);
    const double pedalled = render(0.3).decibels();
    EXPECT_GT(pedalled, held - 3.0) << "the pedal does not hold the note";
    EXPECT_TRUE(lit(60)) << "the key of a held note goes dark";

    in.send({{0xB0, 64, 0}});
    EXPECT_FALSE(in.f.form->ImageKeyboard->litKeys().test(60)) << "the key stays lit after the pedal rose";
    render(1.5);
    EXPECT_LT(render(0.3).decibels(), held - 50.0) << "the note goes on after the pedal rose";
    EXPECT_EQ(hex(in.messages()).back(), "B0 40 00");
}

// The sostenuto pedal holds the notes whose keys were down when it went down,
// and no note struck after.
TEST_F(InputSound, TheSostenutoPedalHoldsTheNotesItFound)
{
    in.send({{0xC0, ChurchOrgan}, {0x90, 60, 100}, {0xB0, 66, 127}, {0x90, 66, 100}});
    render(0.5);
    const Audio both = render(0.5);
    in.send({{0x80, 60, 0}, {0x80, 66, 0}});
    render(1.5);
    const Audio after = render(0.5);
    const double c = 261.63, fSharp = 369.99;
    EXPECT_GT(after.energyAt(c), both.energyAt(c) / 4) << "the note held by the pedal ended";
    EXPECT_LT(after.energyAt(fSharp), both.energyAt(fSharp) / 1000)
        << "a note struck after the pedal went down is held";
    EXPECT_TRUE(lit(60));
    EXPECT_FALSE(lit(66));

    in.send({{0xB0, 66, 0}});
    EXPECT_FALSE(in.f.form->ImageKeyboard->litKeys().test(60));
    render(1.5);
    EXPECT_LT(render(0.5).energyAt(c), both.energyAt(c) / 10000);
}

// The bend wheel at its ends moves the pitch by the bend range, two
// semitones unless a controller sets another through registered parameter 0.
TEST_F(InputSound, TheBendMovesThePitchByItsRange)
{
    in.send({{0xC0, Flute}, {0x90, 69, 100}});
    render(0.3);
    EXPECT_NEAR(render(0.5).pitch(60, 84), 69.0, 0.15);

    const struct {
        std::vector<test::Packet> sent;
        double note;
    } bends[] = {
        {{{0xE0, 0x7F, 0x7F}}, 71.0},
        {{{0xE3, 0x00, 0x00}}, 67.0},
        {{{0xE0, 0x00, 0x60}}, 70.0},
        {{{0xE0, 0x00, 0x40}}, 69.0},
        // Twelve semitones, then the wheel up: an octave.
        {{{0xB0, 101, 0}, {0xB0, 100, 0}, {0xB0, 6, 12}, {0xB0, 38, 0}, {0xE0, 0x7F, 0x7F}}, 81.0},
    };
    for (const auto& bend : bends) {
        in.send(bend.sent);
        render(0.1);
        EXPECT_NEAR(render(0.5).pitch(60, 84), bend.note, 0.15) << hex(in.messages()).back();
    }
}

} // namespace
