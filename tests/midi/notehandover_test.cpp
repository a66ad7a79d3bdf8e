// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "notehandover.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

namespace {

using midi::NoteEvent;
using midi::NoteHandOver;

bool woken(const NoteHandOver& handOver, int timeoutMs = 0)
{
    pollfd descriptor{handOver.wakeDescriptor(), POLLIN, 0};
    return poll(&descriptor, 1, timeoutMs) == 1;
}

std::vector<NoteEvent> drained(NoteHandOver& handOver)
{
    std::vector<NoteEvent> notes;
    handOver.drain([&](NoteEvent note) { notes.push_back(note); });
    return notes;
}

NoteEvent on(int note)
{
    return {static_cast<std::uint8_t>(note), 100, true};
}
NoteEvent off(int note)
{
    return {static_cast<std::uint8_t>(note), 64, false};
}

TEST(NoteHandOver, WakesTheReaderOnceAndHandsOverInOrder)
{
    NoteHandOver handOver;
    ASSERT_GE(handOver.wakeDescriptor(), 0);
    EXPECT_FALSE(woken(handOver));
    handOver.push(on(60));
    handOver.push(on(64));
    handOver.push(off(60));
    EXPECT_TRUE(woken(handOver));
    EXPECT_EQ(drained(handOver), (std::vector<NoteEvent>{on(60), on(64), off(60)}));
    EXPECT_FALSE(woken(handOver)) << "nothing waits after a drain";
    EXPECT_TRUE(drained(handOver).empty());
    handOver.push(off(64));
    EXPECT_TRUE(woken(handOver));
    EXPECT_EQ(drained(handOver), std::vector<NoteEvent>{off(64)});
    EXPECT_EQ(handOver.dropped(), 0u);
}

TEST(NoteHandOver, AFullRingDropsNoteOnsButKeepsEveryOwedNoteOff)
{
    NoteHandOver handOver;
    // Far more note-ons than fit, every note sounding, and nothing read.
    for (int i = 0; i < 3000; ++i)
        handOver.push(on(i % 128));
    EXPECT_EQ(handOver.dropped(), 3000u - (NoteHandOver::Capacity - NoteHandOver::NoteCount));
    for (int note = 0; note < 128; ++note)
        handOver.push(off(note));
    handOver.push(off(5)); // owes nothing more: dropped while the ring is this full
    EXPECT_EQ(handOver.dropped(), 3001u - (NoteHandOver::Capacity - NoteHandOver::NoteCount));

    const auto notes = drained(handOver);
    ASSERT_EQ(notes.size(), NoteHandOver::Capacity);
    std::array<bool, 128> sounding{};
    for (const auto& note : notes)
        sounding[note.note] = note.on;
    for (int note = 0; note < 128; ++note)
        EXPECT_FALSE(sounding[static_cast<std::size_t>(note)]) << "note " << note << " is left sounding";

    // Emptied, the ring takes notes again.
    handOver.push(on(70));
    EXPECT_EQ(drained(handOver), std::vector<NoteEvent>{on(70)});
}

TEST(NoteHandOver, ReleaseEndsWhatWasPlayed)
{
    NoteHandOver handOver;
    handOver.push(on(10));
    handOver.push(on(100));
    handOver.push(on(50));
    handOver.push(off(50));
    drained(handOver);
    handOver.push(off(10)); // not read yet: release still owes note 10 its end
    std::vector<NoteEvent> ends;
    handOver.release([&](NoteEvent note) { ends.push_back(note); });
    EXPECT_EQ(ends, (std::vector<NoteEvent>{off(10), off(100)}));
    ends.clear();
    handOver.release([&](NoteEvent note) { ends.push_back(note); });
    EXPECT_TRUE(ends.empty());
}

// A writer floods the ring from its own thread while the reader drains it
// whenever it is woken, slowly: notes are lost, none is left sounding, and
// every note pushed is either played or counted as dropped.
TEST(NoteHandOver, AFloodFromAnotherThreadLeavesNoNoteSounding)
{
    NoteHandOver handOver;
    constexpr int Pushes = 200000;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        std::mt19937 random(7);
        for (int i = 0; i < Pushes; ++i) {
            const int note = static_cast<int>(random() % 128);
            const bool isOn = random() % 2 == 0;
            handOver.push(isOn ? on(note) : off(note));
        }
        for (int note = 0; note < 128; ++note)
            handOver.push(off(note));
        done = true;
    });

    std::array<bool, 128> sounding{};
    std::size_t played = 0;
    const auto play = [&](NoteEvent note) {
        sounding[note.note] = note.on;
        ++played;
    };
    while (!done.load()) {
        if (woken(handOver, 100)) {
            handOver.drain(play);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    writer.join();
    handOver.drain(play);

    EXPECT_GT(handOver.dropped(), 0u) << "the flood should have filled the ring";
    EXPECT_EQ(played + handOver.dropped(), static_cast<std::size_t>(Pushes + 128));
    for (int note = 0; note < 128; ++note)
        EXPECT_FALSE(sounding[static_cast<std::size_t>(note)]) << "note " << note << " is left sounding";
    EXPECT_FALSE(woken(handOver));
}

} // namespace
