// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The engine against FluidSynth driven directly: the same messages before
// the same blocks give the same samples, whether the engine puts program
// changes in where it meets them or on its program thread. Rendered on
// request as here, it is also what a save renders with (recording/runaudio.h).

#include "synth/fluidsynthoutput.h"
#include "tests/synth/directsynth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using test::Block;
using test::Rate;
using test::Step;

Step at(int block, std::uint8_t status, std::uint8_t data1 = 0, std::uint8_t data2 = 0)
{
    return {block, midi::makeMessage(status, data1, data2), -1};
}

Step levelAt(int block, int volume)
{
    return {block, {}, volume};
}

// The instrument list's own way to change: program 0, then the program, then
// the full level, then a lone note-on status (note 0 at velocity 0).
std::vector<Step> pick(int block, std::uint8_t program)
{
    return {at(block, 0xC0, 0), at(block, 0xC0, program), levelAt(block, 0xFFFF), at(block, 0x90, 0, 0)};
}

std::vector<Step> chord(int block, std::initializer_list<std::uint8_t> notes, std::uint8_t velocity = 90)
{
    std::vector<Step> steps;
    for (const auto note : notes)
        steps.push_back(at(block, 0x90, note, velocity));
    return steps;
}

// Quiet: a note-off for every key of the keyboard, most of them silent.
std::vector<Step> quiet(int block)
{
    std::vector<Step> steps;
    for (int note = 35; note <= 81; ++note)
        steps.push_back(at(block, 0x80, static_cast<std::uint8_t>(note)));
    return steps;
}

std::vector<Step> join(std::initializer_list<std::vector<Step>> parts)
{
    std::vector<Step> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

struct EngineCase {
    std::string name;
    std::vector<Step> steps;
};

void PrintTo(const EngineCase& engineCase, std::ostream* out)
{
    *out << engineCase.name;
}

const std::vector<EngineCase> EngineCases = {
    {"NotesStruckAndEnded",
     join({chord(0, {48, 55, 60, 64}),
           {at(20, 0x80, 55), at(20, 0x80, 60)},
           chord(30, {67}),
           {at(45, 0x80, 48), at(45, 0x90, 64, 0), at(60, 0x80, 67)}})},
    {"ProgramChangesMidChord",
     join({pick(0, 19),
           chord(0, {48, 55}),
           pick(10, 81),
           chord(10, {60, 64}),
           pick(25, 0),
           chord(26, {67}),
           {at(40, 0xC0, 40), at(40, 0x80, 48)},
           chord(41, {72}),
           quiet(60)})},
    {"TheVolumeBetweenNotes",
     join({pick(0, 48),
           chord(0, {57}),
           {levelAt(12, 0x4000)},
           chord(12, {69}),
           {levelAt(30, 0)},
           chord(31, {72}),
           {levelAt(50, 0xFFFF)},
           chord(50, {76})})},
    {"QuietEndsEveryNote",
     join({pick(0, 19), chord(0, {35, 47, 59, 60, 71, 81}), quiet(20), chord(40, {50}), quiet(41)})},
    {"PedalsWheelsAndModes",
     join({pick(0, 0),
           {at(0, 0xB0, 64, 127)},
           chord(0, {52, 55}),
           {at(8, 0x80, 52), at(8, 0x80, 55)},
           {at(16, 0xB0, 1, 90), at(16, 0xE0, 0, 96), at(16, 0xD0, 70), at(17, 0xB0, 11, 70), at(17, 0xB0, 10, 20)},
           // Pitch-bend range of 12 semitones, by RPN 0 and data entry.
           {at(18, 0xB0, 101, 0), at(18, 0xB0, 100, 0), at(18, 0xB0, 6, 12), at(18, 0xB0, 38, 0)},
           chord(20, {60}),
           {at(24, 0xE0, 0, 20), at(30, 0xB0, 64, 0), at(30, 0xB0, 66, 127)},
           chord(32, {62}),
           {at(36, 0xB0, 123, 0), at(40, 0xB0, 66, 0), at(44, 0xB0, 121, 0)},
           chord(46, {64}),
           {at(52, 0xB0, 120, 0), at(54, 0xB0, 7, 60)},
           chord(56, {67})})},
};

struct Mode {
    std::string name;
    bool changeProgramsInBackground;
};

void PrintTo(const Mode& mode, std::ostream* out)
{
    *out << mode.name;
}

// The engine rendered offline at the blocks of the FluidSynth it is held
// against, without its limiter.
synth::FluidSynthOutput::Options offlineOptions(bool changeProgramsInBackground)
{
    auto options = test::offlineSynthOptions(Rate);
    options.gain = test::Gain;
    options.limitOutput = false;
    options.changeProgramsInBackground = changeProgramsInBackground;
    return options;
}

using Engine = test::WithSoundFont<std::tuple<EngineCase, Mode>>;

TEST_P(Engine, SoundsAsFluidSynthDrivenDirectly)
{
    const auto& [engineCase, mode] = GetParam();
    constexpr int Blocks = 80;
    auto engine = synth::FluidSynthOutput::create(offlineOptions(mode.changeProgramsInBackground));
    ASSERT_TRUE(engine->hasSoundFont()) << engine->problem();
    test::Stereo heard(Blocks);
    std::size_t next = 0;
    for (int b = 0; b < Blocks; ++b) {
        for (; next < engineCase.steps.size() && engineCase.steps[next].block == b; ++next) {
            const Step& step = engineCase.steps[next];
            if (step.volume >= 0)
                engine->setVolume(static_cast<std::uint32_t>(step.volume));
            else
                engine->send(step.message);
        }
        // On the program thread a change takes its time: the block waits for
        // it here, as FluidSynth driven directly has it at once.
        if (mode.changeProgramsInBackground)
            engine->waitForPrograms();
        const auto at = static_cast<std::ptrdiff_t>(b) * Block;
        engine->render(heard.left.data() + at, heard.right.data() + at, Block);
    }
    const test::Stereo expected = test::renderDirectly(engineCase.steps, Blocks);
    ASSERT_GT(test::peak(expected), 0.01f) << "the sequence sounds";
    test::expectSameSamples(heard, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Engine,
    ::testing::Combine(::testing::ValuesIn(EngineCases),
                       ::testing::Values(Mode{"WhereTheBlockMeetsThem", false}, Mode{"OnTheProgramThread", true})),
    [](const auto& info) { return std::get<0>(info.param).name + "_" + std::get<1>(info.param).name; });

} // namespace
