// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// A backlog: 3,000 messages wait while nothing renders (a stream the server
// holds paused) and then behind an instrument that loads, chords on an organ
// that sounds until it is ended, their note-offs, and the sustain pedal. Then
// the blocks work it off: no block puts in more than its share, what went in
// sounds block for block as FluidSynth given the same messages in the same
// order, FluidSynth's queue never runs full, and once all is in nothing
// sounds.

#include "synth/fluidsynthoutput.h"
#include "tests/synth/besidedirect.h"
#include "tests/synth/saidlines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int Frames = 128; // PipeWire's cycle
constexpr std::size_t Backlog = 3000;

midi::MidiBytes message(int status, int data1, int data2 = 0)
{
    return midi::makeMessage(static_cast<std::uint8_t>(status), static_cast<std::uint8_t>(data1),
                             static_cast<std::uint8_t>(data2));
}

// Rounds of the pedal down, a chord, its note-offs, the pedal up; every
// fourth chord all 47 keys, the others ten, on two channels.
std::vector<midi::MidiBytes> backlog()
{
    std::vector<midi::MidiBytes> messages = {message(0xC0, 19), message(0xC1, 19)};
    for (int round = 0; messages.size() < Backlog; ++round) {
        const int channel = round % 2;
        const int keys = round % 4 == 3 ? 47 : 10;
        const int first = 35 + (round * 7) % (47 - keys + 1);
        std::vector<midi::MidiBytes> some = {message(0xB0 | channel, 64, 127)};
        for (int key = first; key < first + keys; ++key)
            some.push_back(message(0x90 | channel, key, 40 + round % 60));
        for (int key = first; key < first + keys; ++key)
            some.push_back(message(0x80 | channel, key));
        some.push_back(message(0xB0 | channel, 64, 0));
        if (messages.size() + some.size() > Backlog)
            break;
        messages.insert(messages.end(), some.begin(), some.end());
    }
    while (messages.size() < Backlog) // pedal moves fill up the count
        messages.push_back(message(0xB1, 64, messages.size() % 2 == 0 ? 0 : 127));
    if (midi::isDown(messages.back().data2()))
        messages.back() = message(0xB1, 64, 0);
    return messages;
}

TEST(Backlog, IsWorkedOffABlocksShareAtATimeInOrderAndLeavesNothingSounding)
{
    const auto options = test::besideDirectOptions();
    if (!options)
        GTEST_SKIP() << "no General MIDI soundfont installed";
    test::SaidLines said;
    auto engine = synth::FluidSynthOutput::create(*options);
    ASSERT_TRUE(engine->hasSoundFont()) << engine->problem();

    std::vector<synth::SynthCommand> sent;
    for (const auto& each : backlog()) {
        engine->send(each);
        sent.push_back(synth::SynthCommand::play(each));
    }
    ASSERT_EQ(sent.size(), Backlog);
    ASSERT_EQ(engine->droppedCommands(), 0u);

    // The blocks, paced as a stream's are, so that the load behind the first
    // message ends while they render.
    test::RenderedBlocks blocks(Frames);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (engine->appliedCommands() < Backlog && std::chrono::steady_clock::now() < giveUp) {
        blocks.render(*engine);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_EQ(engine->appliedCommands(), Backlog);
    for (int more = 0; more < 2 * test::Rate / Frames; ++more)
        blocks.render(*engine);

    // No block put in more than its share; some put in all of it.
    std::uint64_t before = 0, most = 0;
    for (const std::uint64_t applied : blocks.appliedAfter) {
        most = std::max(most, applied - before);
        before = applied;
    }
    EXPECT_EQ(most, synth::FluidSynthOutput::CommandsABlock);
    const auto& after = blocks.appliedAfter;
    const auto workedOff
        = static_cast<std::size_t>(std::find(after.begin(), after.end(), std::uint64_t{Backlog}) - after.begin() + 1);
    std::printf("%zu messages worked off in %zu blocks, at most %llu a block\n", Backlog, workedOff,
                static_cast<unsigned long long>(most));

    // Block for block what FluidSynth makes of the same messages.
    EXPECT_EQ(test::expectAsDirect(blocks, sent), after.size());

    // Nothing sticks: the organ holds a note until it is ended.
    EXPECT_LT(blocks.lastPeak(test::Rate / 2), 1e-4f) << "still sounding once every note and pedal was ended";
    EXPECT_TRUE(engine->channelOneVoices().sounding.none()) << "a voice of channel 1 still sounds";
    for (const auto& line : said.lines())
        EXPECT_EQ(line.find("event queue"), std::string::npos) << line;
}

} // namespace
