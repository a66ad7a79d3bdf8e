// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// One thread sends notes, controllers, program changes and the volume as
// fast as the synth takes them while another renders block after block, for
// a few seconds, the program thread loading the instruments meanwhile: the
// ThreadSanitizer build watches the three. Afterwards the sound is FluidSynth
// given the same messages in the same order before the same blocks.

#include "directsynth.h"
#include "fluidsynthoutput.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

namespace {

constexpr int Frames = 128; // PipeWire's cycle

TEST(Stress, WhatOneThreadSendsWhileAnotherRendersSoundsAsTheSameMessagesInOrder)
{
    if (test::soundFont().empty())
        GTEST_SKIP() << "no General MIDI soundfont installed";
    synth::FluidSynthOutput::Options options;
    options.soundFont = test::soundFont();
    options.startAudio = false;
    options.sampleRate = test::Rate;
    options.gain = test::Gain;
    options.limitOutput = false;
    options.changeProgramsInBackground = true;
    auto engine = synth::FluidSynthOutput::create(options);
    ASSERT_TRUE(engine->hasSoundFont()) << engine->problem();

    // The sender's: what it sent, in order (each a message, or a level).
    std::vector<synth::SynthCommand> sent;
    std::atomic<std::uint64_t> blocksRendered{0};
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        std::mt19937 random(4711);
        std::array<std::array<bool, 128>, 2> sounding{};
        constexpr std::array<std::uint8_t, 6> Programs = {0, 19, 48, 81, 40, 73};
        const auto roll = [&](int below) {
            return std::uniform_int_distribution<int>(0, below - 1)(random);
        };
        while (!stop.load()) {
            // As fast as the synth takes them, but no more notes in a block
            // of sound than its voices hold, so that FluidSynth never has to
            // pick a voice to kill.
            const std::uint64_t budget = 8 * blocksRendered.load() + 64;
            if (sent.size() >= budget || sent.size() - engine->appliedCommands() >= 1024) {
                std::this_thread::yield();
                continue;
            }
            const int channel = roll(2);
            const auto status = [&](int kind) {
                return static_cast<std::uint8_t>(kind | channel);
            };
            const int what = roll(200);
            midi::MidiBytes message{};
            if (what < 4) {
                const int key = 36 + roll(60);
                message = midi::makeMessage(status(0x90), static_cast<std::uint8_t>(key),
                                            static_cast<std::uint8_t>(1 + roll(127)));
                sounding[channel][key] = true;
            } else if (what < 12) {
                // A note-off only for a note that sounds: one for a silent
                // note goes nowhere, and is not counted.
                const int key = 36 + roll(60);
                if (!sounding[channel][key])
                    continue;
                message = midi::makeMessage(status(0x80), static_cast<std::uint8_t>(key), 0);
                sounding[channel][key] = false;
            } else if (what < 14) {
                message = midi::makeMessage(status(0xC0), Programs[static_cast<std::size_t>(roll(6))]);
            } else if (what < 15) {
                message = midi::makeMessage(status(0xB0), roll(2) ? 123 : 120, 0);
                sounding[channel] = {};
            } else if (what < 95) {
                constexpr std::array<std::uint8_t, 6> Controllers = {1, 7, 10, 11, 64, 66};
                message = midi::makeMessage(status(0xB0), Controllers[static_cast<std::size_t>(roll(6))],
                                            static_cast<std::uint8_t>(roll(128)));
            } else if (what < 140) {
                message = midi::makeMessage(status(0xE0), static_cast<std::uint8_t>(roll(128)),
                                            static_cast<std::uint8_t>(roll(128)));
            } else if (what < 160) {
                message = midi::makeMessage(status(0xD0), static_cast<std::uint8_t>(roll(128)));
            } else {
                const auto volume = static_cast<std::uint32_t>(roll(0x10000));
                engine->setVolume(volume);
                sent.push_back(synth::SynthCommand::setLevel(volume / 65535.0));
                continue;
            }
            engine->send(message);
            sent.push_back(synth::SynthCommand::play(message));
        }
    });

    // The audio thread: as fast as it goes, noting after each block how many
    // of the messages had gone into the synth.
    std::vector<float> left, right;
    std::vector<std::uint64_t> appliedAfter;
    const auto renderBlock = [&] {
        const std::size_t at = left.size();
        left.resize(at + Frames);
        right.resize(at + Frames);
        engine->render(left.data() + at, right.data() + at, Frames);
        appliedAfter.push_back(engine->appliedCommands());
        blocksRendered.fetch_add(1);
    };
    constexpr std::size_t MostBlocks = 60 * test::Rate / Frames; // a minute of sound
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < end && appliedAfter.size() < MostBlocks)
        renderBlock();
    stop.store(true);
    sender.join();
    // What is still on its way goes in.
    for (int more = 0; more < 20000 && engine->appliedCommands() < sent.size(); ++more)
        renderBlock();
    for (int tail = 0; tail < 20; ++tail)
        renderBlock();
    ASSERT_EQ(engine->appliedCommands(), sent.size());
    EXPECT_EQ(engine->droppedCommands(), 0u);
    std::size_t changes = 0;
    for (const auto& command : sent)
        changes += command.kind == synth::SynthCommand::Kind::Message && (command.message.status() & 0xF0) == 0xC0;
    EXPECT_GT(changes, 10u) << "the program thread was hardly asked to load";
    std::printf("%zu messages, %zu program changes, %zu blocks of %d frames\n", sent.size(), changes,
                appliedAfter.size(), Frames);

    test::DirectSynth direct;
    std::vector<float> expectedLeft(Frames), expectedRight(Frames);
    std::size_t next = 0;
    for (std::size_t block = 0; block < appliedAfter.size(); ++block) {
        for (; next < appliedAfter[block]; ++next) {
            const auto& command = sent[next];
            if (command.kind == synth::SynthCommand::Kind::Level)
                direct.setLevel(command.level);
            else
                direct.play(command.message);
        }
        direct.render(expectedLeft.data(), expectedRight.data(), Frames);
        for (int i = 0; i < Frames; ++i) {
            const std::size_t at = block * Frames + static_cast<std::size_t>(i);
            ASSERT_EQ(left[at], expectedLeft[static_cast<std::size_t>(i)])
                << "left, block " << block << ", frame " << i;
            ASSERT_EQ(right[at], expectedRight[static_cast<std::size_t>(i)]) << "right, block " << block;
        }
    }
}

} // namespace
