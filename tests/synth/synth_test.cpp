// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "midi/instruments.h"
#include "midi/port.h"
#include "midi/register.h"
#include "synth/fluidsynthoutput.h"
#include "tests/support/systemsoundfont.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <vector>

namespace {

constexpr int Rate = 48000;

struct Audio {
    std::vector<float> left, right;
    double rms() const
    {
        double sum = 0;
        for (std::size_t i = 0; i < left.size(); ++i)
            sum += left[i] * left[i] + right[i] * right[i];
        return left.empty() ? 0.0 : std::sqrt(sum / (2.0 * static_cast<double>(left.size())));
    }
    static double rmsOf(const std::vector<float>& channel)
    {
        double sum = 0;
        for (float s : channel)
            sum += s * s;
        return channel.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(channel.size()));
    }
    float peak() const
    {
        float p = 0;
        for (std::size_t i = 0; i < left.size(); ++i)
            p = std::max({p, std::abs(left[i]), std::abs(right[i])});
        return p;
    }
    // Energy at a frequency (Goertzel), on the mono mix.
    double energyAt(double hz) const
    {
        const double w = 2.0 * std::numbers::pi * hz / Rate;
        double s1 = 0, s2 = 0;
        for (std::size_t i = 0; i < left.size(); ++i) {
            const double s = 0.5 * (left[i] + right[i]) + 2.0 * std::cos(w) * s1 - s2;
            s2 = s1;
            s1 = s;
        }
        return s1 * s1 + s2 * s2 - 2.0 * std::cos(w) * s1 * s2;
    }
};

double decibels(double rms)
{
    return 20.0 * std::log10(std::max(rms, 1e-12));
}

// The real built-in synth with the system's GM soundfont, rendered offline,
// behind the program's port and register.
class SynthTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        synth = test::addOfflineSynth(port, Rate);
        if (!synth)
            GTEST_SKIP() << "no General MIDI soundfont installed";
        ASSERT_TRUE(synth->hasSoundFont()) << synth->problem();
        midi::FormCreate(state, devices);
    }

    Audio render(double seconds)
    {
        Audio audio;
        const int frames = static_cast<int>(seconds * Rate);
        audio.left.resize(static_cast<std::size_t>(frames));
        audio.right.resize(static_cast<std::size_t>(frames));
        synth->render(audio.left.data(), audio.right.data(), frames);
        return audio;
    }

    void noteOn(int note)
    {
        state.MidiMessage.Status = 0x90;
        state.MidiMessage.Data1 = static_cast<std::uint8_t>(note);
        midi::SendShortMessage(state, state.MidiMessage.packed());
    }

    void choose(int program)
    {
        for (int i = 0; i < midi::InstrumentCount; ++i)
            if (midi::programForEntry(i) == program)
                midi::ComboBoxPatchChange(state, i);
    }

    midi::MidiPort port;
    midi::MidiPort* devices[1] = {&port};
    midi::MidiState state;
    synth::FluidSynthOutput* synth = nullptr;
};

TEST_F(SynthTest, ANoteOnSoundsOnBothSpeakers)
{
    EXPECT_LT(decibels(render(0.2).rms()), -90.0) << "silent before any note";
    choose(0);
    noteOn(60);
    const Audio note = render(0.5);
    EXPECT_GT(decibels(note.rms()), -70.0);
    const double balance = decibels(Audio::rmsOf(note.left)) - decibels(Audio::rmsOf(note.right));
    EXPECT_LT(std::abs(balance), 6.0) << "the program change leaves the sound in the middle";
}

TEST_F(SynthTest, ASingleKeyAtTheStartLoudnessIsClearlyHeard)
{
    // Key 60 on the piano at the loudness the window starts with, as a
    // player's first click: loud enough to hear over a quiet room at an
    // ordinary volume setting, not just above silence.
    choose(0);
    noteOn(60);
    const Audio note = render(0.5);
    std::printf("key 60 at loudness 50: peak %.1f dBFS, RMS %.1f dBFS\n", decibels(note.peak()), decibels(note.rms()));
    EXPECT_GT(decibels(note.peak()), -36.0);
}

TEST_F(SynthTest, QuietSilencesASustainedOrgan)
{
    choose(19); // Church organ holds for as long as its keys are down.
    for (int note : {48, 55, 60, 64, 67})
        noteOn(note);
    render(1.0);
    const double held = decibels(render(0.2).rms());
    EXPECT_GT(held, -70.0) << "the organ still sounds after a second";
    midi::ButtonQuietClick(state);
    render(1.0); // the organ's release
    EXPECT_LT(decibels(render(0.2).rms()), held - 50.0);
}

TEST_F(SynthTest, LoudnessZeroIsSilent)
{
    choose(19);
    midi::TrackBarLoudnessChange(state, 0);
    for (int note : {48, 55, 60, 64, 67})
        noteOn(note);
    EXPECT_LT(decibels(render(0.5).rms()), -90.0);
}

TEST_F(SynthTest, ANoteKeepsTheProgramItWasPlayedWith)
{
    // The note waits for the next block to go into the synth, the program
    // change after it does not: the note must still be the piano's, which
    // fades, not the church organ's, which holds.
    choose(0);
    noteOn(60);
    choose(19);
    const double start = decibels(render(0.5).rms());
    render(2.0);
    const double later = decibels(render(0.5).rms());
    EXPECT_GT(start, -70.0);
    EXPECT_LT(later, start - 10.0) << "the note took the program sent after it";
}

TEST_F(SynthTest, NotesBeyondWhatTheQueueHoldsStillArrive)
{
    // As many notes as the synth keeps for its next block, and no block
    // rendered meanwhile (a stalled audio thread): the note after them
    // still sounds, on the piano the soundfont starts with.
    state.MidiMessage.Status = 0x80;
    state.MidiMessage.Data1 = 35;
    for (std::size_t i = 0; i < synth::FluidSynthOutput::QueueCapacity; ++i)
        midi::SendShortMessage(state, state.MidiMessage.packed());
    noteOn(60);
    EXPECT_GT(decibels(render(0.5).rms()), -70.0);
}

TEST_F(SynthTest, ProgramChangesReachTheSynth)
{
    // How much of one note's energy lies above its fundamental, in the
    // first eight harmonics, tells a flute from a sawtooth lead.
    const auto overtoneShare = [&](int program) {
        choose(program);
        noteOn(57); // A, 220 Hz
        const Audio audio = render(0.6);
        midi::ButtonQuietClick(state);
        render(2.0);
        double total = 0;
        for (int h = 1; h <= 8; ++h)
            total += audio.energyAt(220.0 * h);
        return 1.0 - audio.energyAt(220.0) / total;
    };
    const double flute = overtoneShare(73);
    const double saw = overtoneShare(81);
    EXPECT_GT(flute, 0.0);
    EXPECT_GT(saw, 2.0 * flute) << "flute " << flute << ", sawtooth lead " << saw;
}

TEST_F(SynthTest, AFullChordAtVelocity100DoesNotClip)
{
    midi::TrackBarLoudnessChange(state, 100);
    for (int program : {0, 19, 30, 81}) {
        choose(program);
        for (int note = midi::FirstNote; note <= midi::LastNote; ++note)
            noteOn(note);
        const Audio chord = render(1.5);
        EXPECT_LT(chord.peak(), 1.0f) << "program " << program;
        EXPECT_GT(decibels(chord.rms()), -50.0) << "program " << program;
        midi::ButtonQuietClick(state);
        render(3.0);
    }
}

TEST(SynthWithoutSoundFont, StartsAndStaysSilent)
{
    synth::FluidSynthOutput::Options options;
    options.startAudio = false;
    auto synth = synth::FluidSynthOutput::create(options);
    EXPECT_FALSE(synth->hasSoundFont());
    EXPECT_FALSE(synth->problem().empty());
    synth->send(midi::makeMessage(0x90, 60, 100));
    std::vector<float> left(4800), right(4800);
    synth->render(left.data(), right.data(), 4800);
    for (float s : left)
        ASSERT_LT(std::abs(s), 1e-6f);
}

} // namespace

namespace {

// The synth tells which notes of channel 1 have a voice: from the block that
// takes the note-on until the note's sound has died away, release included,
// and nothing once it rests.
TEST_F(SynthTest, ItsVoicesTellWhenANotesSoundHasDiedAway)
{
    ASSERT_TRUE(synth->tellsVoices());
    choose(13); // Xylophone, whose sound dies away within a second or two
    const auto before = synth->channelOneVoices();
    EXPECT_TRUE(before.sounding.none());
    noteOn(72);
    noteOn(48);
    render(0.01);
    auto voices = synth->channelOneVoices();
    EXPECT_GT(voices.blocks, before.blocks);
    EXPECT_TRUE(voices.sounding.test(72));
    EXPECT_TRUE(voices.sounding.test(48));
    EXPECT_EQ(voices.sounding.count(), 2u);

    // Ended by a note-off, a note still sounds while it is released.
    state.MidiMessage.Status = 0x80;
    state.MidiMessage.Data1 = 48;
    midi::SendShortMessage(state, state.MidiMessage.packed());
    render(0.01);
    EXPECT_TRUE(synth->channelOneVoices().sounding.test(48));

    double rendered = 0.0;
    while (synth->channelOneVoices().sounding.any() && rendered < 10.0) {
        render(0.05);
        rendered += 0.05;
    }
    EXPECT_TRUE(synth->channelOneVoices().sounding.none()) << "after " << rendered << " s";
    EXPECT_LT(decibels(render(0.2).rms()), -60.0) << "no voice left, and nothing heard";

    // A note on another channel is not channel 1's, though it sounds.
    midi::SendShortMessage(state, 0x0DC1);
    midi::SendShortMessage(state, 0x403C91);
    EXPECT_GT(decibels(render(0.1).rms()), -70.0);
    EXPECT_TRUE(synth->channelOneVoices().sounding.none());
}

} // namespace
