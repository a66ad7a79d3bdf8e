// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// One thread sends notes, controllers, program changes and the volume as
// fast as it can, filling the ring to the synth again and again, while
// another renders block after block, the program thread loading the
// instruments meanwhile: the ThreadSanitizer build watches the three.
//
// First the sender fills the ring up to its reserve, where starts are
// dropped, and puts ends into the reserve, never so many that one must be
// kept aside: it knows then exactly what went in, and the sound is FluidSynth
// given the same messages in the same order before the same blocks. Then it
// floods the ring past the reserve too, so that ends are kept aside while
// the audio thread takes them, and at last ends every note and pedal it
// holds: once all is in, nothing sounds, so that no end was lost.

#include "synth/fluidsynthoutput.h"
#include "tests/synth/besidedirect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

namespace {

constexpr int Frames = 128; // PipeWire's cycle
constexpr std::size_t Capacity = synth::MessageRing::Capacity;
constexpr std::size_t Reserve = synth::MessageRing::Reserve;

enum class Phase { Exact, Flood, End };

// How long nothing goes in before the synth has taken all it will.
constexpr auto Settle = std::chrono::milliseconds(300);

TEST(Stress, WhatOneThreadSendsIntoAFullRingWhileAnotherRendersSoundsAsWhatWentInAndLosesNoEnd)
{
    const auto options = test::besideDirectOptions();
    if (!options)
        GTEST_SKIP() << "no General MIDI soundfont installed";
    auto engine = synth::FluidSynthOutput::create(*options);
    ASSERT_TRUE(engine->hasSoundFont()) << engine->problem();

    // The sender's: what went in while it knew exactly (each a message, or a
    // level), in order, and what it saw of the full ring.
    std::vector<synth::SynthCommand> sent;
    std::size_t fills = 0, endsAtTheFull = 0, droppedStarts = 0, droppedEnds = 0, flooded = 0;
    bool lastEndsAside = false;
    std::atomic<std::uint64_t> blocksRendered{0};
    std::atomic<Phase> phase{Phase::Exact};
    std::atomic<bool> finished{false};
    std::thread sender([&] {
        std::mt19937 random(4711);
        std::array<std::array<bool, 128>, 3> sounding{}; // as the ring's ledger has them
        constexpr std::array<std::uint8_t, 6> Programs = {0, 19, 48, 81, 40, 73};
        const auto roll = [&](int below) {
            return std::uniform_int_distribution<int>(0, below - 1)(random);
        };
        std::uint64_t noteOns = 0, wentIn = 0;
        // Sends one, and notes whether it went in: only the sender drops.
        const auto push = [&](const synth::SynthCommand& command) {
            const std::uint64_t before = engine->droppedCommands();
            if (command.kind == synth::SynthCommand::Kind::Level)
                engine->setVolume(static_cast<std::uint32_t>(std::lround(command.level * 65535.0)));
            else
                engine->send(command.message);
            const bool dropped = engine->droppedCommands() != before;
            const bool end = command.kind == synth::SynthCommand::Kind::Level || synth::mustArrive(command.message);
            if (dropped) {
                ++(end ? droppedEnds : droppedStarts);
                return false;
            }
            ++wentIn;
            if (command.kind == synth::SynthCommand::Kind::Message) {
                const auto& m = command.message;
                const int channel = m.status() & 0x0F;
                if (midi::isNoteOn(m)) {
                    sounding[channel][m.data1()] = true;
                    ++noteOns;
                } else if (midi::isNoteOff(m)) {
                    sounding[channel][m.data1()] = false;
                } else if ((m.status() & 0xF0) == 0xB0 && (m.data1() == 120 || m.data1() == 123)) {
                    sounding[channel] = {};
                }
            }
            if (phase.load() == Phase::Exact)
                sent.push_back(command);
            return true;
        };
        // Ends, as a player's hand lets go: notes that sound, the pedals,
        // now and then a channel's mode message.
        const auto someEnd = [&](int channel) {
            const auto status = static_cast<std::uint8_t>(0xB0 | channel);
            const int what = roll(16);
            if (what < 10) {
                for (int tries = 0; tries < 8; ++tries) {
                    const int key = 36 + roll(60);
                    if (sounding[channel][key])
                        return synth::SynthCommand::play(midi::makeMessage(static_cast<std::uint8_t>(0x80 | channel),
                                                                           static_cast<std::uint8_t>(key), 0));
                }
            }
            if (what < 15) {
                constexpr std::array<std::uint8_t, 3> Pedals
                    = {midi::byteOf(midi::Controller::Sustain), midi::byteOf(midi::Controller::Sostenuto),
                       midi::byteOf(midi::Controller::Soft)};
                return synth::SynthCommand::play(midi::makeMessage(status, Pedals[static_cast<std::size_t>(roll(3))],
                                                                   static_cast<std::uint8_t>(roll(64))));
            }
            constexpr std::array<std::uint8_t, 3> Modes
                = {midi::byteOf(midi::Controller::AllSoundOff), midi::byteOf(midi::Controller::ResetAllControllers),
                   midi::byteOf(midi::Controller::AllNotesOff)};
            return synth::SynthCommand::play(midi::makeMessage(status, Modes[static_cast<std::size_t>(roll(3))], 0));
        };
        // Anything: mostly controllers, bends and pressure, which only the
        // ring's room holds back; notes no faster than the voices hold them,
        // so that FluidSynth never has to pick a voice to kill.
        const auto anything = [&](int channel) {
            const auto status = [&](int kind) {
                return static_cast<std::uint8_t>(kind | channel);
            };
            for (;;) {
                // In thousandths.
                const int what = roll(1000);
                if (what < 20) {
                    if (noteOns >= 8 * blocksRendered.load() + 64)
                        continue;
                    return synth::SynthCommand::play(midi::makeMessage(status(0x90),
                                                                       static_cast<std::uint8_t>(36 + roll(60)),
                                                                       static_cast<std::uint8_t>(1 + roll(127))));
                }
                if (what < 75)
                    return someEnd(channel);
                if (what < 77)
                    return synth::SynthCommand::play(
                        midi::makeMessage(status(0xC0), Programs[static_cast<std::size_t>(roll(6))]));
                if (what < 475) {
                    constexpr std::array<std::uint8_t, 6> Controllers = {1, 7, 10, 11, 64, 66};
                    return synth::SynthCommand::play(midi::makeMessage(status(0xB0),
                                                                       Controllers[static_cast<std::size_t>(roll(6))],
                                                                       static_cast<std::uint8_t>(roll(128))));
                }
                if (what < 700)
                    return synth::SynthCommand::play(midi::makeMessage(
                        status(0xE0), static_cast<std::uint8_t>(roll(128)), static_cast<std::uint8_t>(roll(128))));
                if (what < 800)
                    return synth::SynthCommand::play(
                        midi::makeMessage(status(0xD0), static_cast<std::uint8_t>(roll(128))));
                // Levels as the 16 bits of the port volume give them.
                return synth::SynthCommand::setLevel(roll(0x10000) / 65535.0);
            }
        };

        // Exactly: the commands in flight are at most those sent and not yet
        // counted in, so below the ring's size an end finds its place, and
        // below the reserve so does a level (which the reserve does not take).
        // A note held on a channel of its own until the end, so that the
        // synth never rests (which the replay does not), however long the
        // ring waits for an instrument with every other note ended.
        push(synth::SynthCommand::play(midi::makeMessage(0xC2, 19)));
        push(synth::SynthCommand::play(midi::makeMessage(0x92, 60, 40)));
        std::uint64_t resumeAfter = 0;
        while (phase.load() == Phase::Exact) {
            const std::uint64_t inFlight = wentIn - engine->appliedCommands();
            if (blocksRendered.load() < resumeAfter) {
                std::this_thread::yield();
                continue;
            }
            const int channel = roll(2);
            const auto command = anything(channel);
            const bool end = command.kind == synth::SynthCommand::Kind::Level || synth::mustArrive(command.message);
            const bool isLevel = command.kind == synth::SynthCommand::Kind::Level;
            if ((isLevel && inFlight >= Capacity - Reserve - 1) || (end && inFlight >= Capacity - 1))
                continue;
            if (push(command))
                continue;
            // A start found the ring full: ends go into the reserve while
            // the audio thread takes from the ring; then the ring empties,
            // and a few blocks later it is filled again.
            ++fills;
            for (int i = 0; i < 64; ++i) {
                const auto ending = someEnd(roll(2));
                if (wentIn - engine->appliedCommands() >= Capacity - 1)
                    break;
                endsAtTheFull += push(ending) ? 1 : 0;
            }
            resumeAfter = blocksRendered.load() + 4;
        }
        // The flood: past the reserve, nothing held back.
        while (phase.load() == Phase::Flood) {
            push(anything(roll(2)));
            ++flooded;
        }
        // The last ends, every note and pedal, kept aside: behind an
        // instrument that loads (the ring waits for it) the ring is filled
        // with starts, its reserve with pedals let go, and then they come.
        // First, once the ring has emptied (what the flood kept aside twice
        // went in once, so the count stands still short of what was sent),
        // a chord on an organ, which sounds until it is ended.
        for (auto still = std::chrono::steady_clock::now(); std::chrono::steady_clock::now() - still < Settle;) {
            const std::uint64_t applied = engine->appliedCommands();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (engine->appliedCommands() != applied)
                still = std::chrono::steady_clock::now();
        }
        for (int channel = 0; channel < 2; ++channel) {
            push(synth::SynthCommand::play(midi::makeMessage(static_cast<std::uint8_t>(0xC0 | channel), 19)));
            for (int key = 48; key < 72; key += 3)
                push(synth::SynthCommand::play(
                    midi::makeMessage(static_cast<std::uint8_t>(0x90 | channel), static_cast<std::uint8_t>(key), 90)));
        }
        push(synth::SynthCommand::play(midi::makeMessage(0xC0, 88)));
        const std::uint64_t before = engine->droppedCommands();
        for (std::size_t bends = 0; engine->droppedCommands() == before && bends < 100 * Capacity; ++bends)
            push(synth::SynthCommand::play(midi::makeMessage(0xE0, static_cast<std::uint8_t>(roll(128)), 64)));
        for (std::size_t i = 0; i < Reserve; ++i)
            push(synth::SynthCommand::play(
                midi::makeMessage(0xB0 | (i % 2), midi::byteOf(midi::Controller::Sustain), 0)));
        for (int channel = 0; channel < 3; ++channel) {
            for (int key = 0; key < 128; ++key)
                if (sounding[channel][key])
                    push(synth::SynthCommand::play(midi::makeMessage(static_cast<std::uint8_t>(0x80 | channel),
                                                                     static_cast<std::uint8_t>(key), 0)));
            for (const std::uint8_t pedal :
                 {midi::byteOf(midi::Controller::Sustain), midi::byteOf(midi::Controller::Sostenuto),
                  midi::byteOf(midi::Controller::Soft)})
                push(synth::SynthCommand::play(midi::makeMessage(static_cast<std::uint8_t>(0xB0 | channel), pedal, 0)));
        }
        // More went in than the ring holds and the synth has taken: some
        // wait aside.
        lastEndsAside = wentIn - engine->appliedCommands() > Capacity;
        finished.store(true);
    });

    // The audio thread: as fast as it goes, noting after each block how many
    // of the messages had gone into the synth.
    test::RenderedBlocks blocks(Frames);
    const std::vector<std::uint64_t>& appliedAfter = blocks.appliedAfter;
    const auto renderBlock = [&] {
        blocks.render(*engine);
        blocksRendered.fetch_add(1);
    };
    constexpr std::size_t MostBlocks = 60 * test::Rate / Frames; // a minute of sound
    const auto renderFor = [&](std::chrono::milliseconds time, std::size_t blocks) {
        const auto end = std::chrono::steady_clock::now() + time;
        while (std::chrono::steady_clock::now() < end && appliedAfter.size() < blocks)
            renderBlock();
    };
    renderFor(std::chrono::milliseconds(2000), MostBlocks / 2);
    phase.store(Phase::Flood);
    renderFor(std::chrono::milliseconds(1000), MostBlocks);
    phase.store(Phase::End);
    // Paced from here on, as a stream's blocks are, so that the waits do not
    // pile up blocks of sound.
    const auto pacedBlock = [&] {
        renderBlock();
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    };
    while (!finished.load())
        pacedBlock();
    sender.join();
    // What is still on its way goes in, behind the instruments still to
    // load (until nothing has gone in for a while), and what it ended dies
    // away.
    for (auto quietSince = std::chrono::steady_clock::now(); std::chrono::steady_clock::now() - quietSince < Settle;) {
        const std::uint64_t before = engine->appliedCommands();
        pacedBlock();
        if (engine->appliedCommands() != before)
            quietSince = std::chrono::steady_clock::now();
    }
    for (int more = 0; more < 4 * test::Rate / Frames; ++more)
        renderBlock();

    EXPECT_EQ(droppedEnds, 0u) << "an end was dropped";
    EXPECT_EQ(engine->droppedCommands(), droppedStarts);
    EXPECT_GT(fills, 10u) << "the ring was hardly ever full";
    EXPECT_GT(endsAtTheFull, 100u) << "hardly an end went into the full ring's reserve";
    EXPECT_TRUE(lastEndsAside) << "the last ends found room in the ring";
    std::size_t changes = 0;
    for (const auto& command : sent)
        changes += command.kind == synth::SynthCommand::Kind::Message && (command.message.status() & 0xF0) == 0xC0;
    EXPECT_GT(changes, 10u) << "the program thread was hardly asked to load";
    std::printf("%zu messages went in exactly, %zu more in the flood; the ring full %zu times, %zu ends into its "
                "reserve, %zu starts dropped, %zu program changes; %zu blocks of %d frames\n",
                sent.size(), flooded, fills, endsAtTheFull, droppedStarts, changes, appliedAfter.size(), Frames);

    // Nothing sounds once all is in: no note, pedal or mode message that
    // ended something was lost, kept aside or not.
    EXPECT_LT(blocks.lastPeak(test::Rate / 2), 1e-4f) << "still sounding once every note and pedal was ended";

    // Until the flood, block for block what FluidSynth makes of what went in.
    const std::size_t block = test::expectAsDirect(blocks, sent);
    EXPECT_GT(block, 1000u) << "hardly a block before the flood";
}

} // namespace
