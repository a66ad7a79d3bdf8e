// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "synth/synthcommand.h"
#include "threads/ring.h"

#include <array>
#include <atomic>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace synth {

// The one way from the window's thread into the audio thread: the one ring
// (threads/ring.h), which neither side waits for, with this policy. Nearly
// full, it drops starts and keeps its last places for ends; ends that find no
// place are kept aside for the reader, so a flood never leaves a note held.
// See docs/architecture.md, "The synth's parts".
class MessageRing {
public:
    static constexpr std::size_t Capacity = 4096;
    static constexpr std::size_t Reserve = 256;
    static constexpr int Channels = 16;

    enum class Pushed {
        Queued, // in the ring
        KeptAside, // an end that found the ring full, kept for the reader
        Ended, // a note-off for a note that does not sound: nothing to do
        Dropped, // a start that found the ring full
    };

    // The writer's side.
    Pushed push(const SynthCommand& command);
    // Whether the message is a note-off for a note that does not sound.
    bool redundant(const midi::MidiBytes& message) const;
    // Notes a message that reached the synth another way (before the ring
    // was in use) in the ledger of sounding notes.
    void delivered(const midi::MidiBytes& message);
    // Starts dropped so far; any thread may ask.
    std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

    // The reader's side: hands the commands that wait, in order, to handle,
    // which answers whether to go on; at most `most` of them, and no more
    // than was there when it began. The ends kept aside follow once the ring
    // is empty. Answers whether it emptied the ring and what was kept aside.
    template<typename Handle>
    bool drain(Handle&& handle, std::size_t most = Capacity + AsideMost);
    // Whether nothing waits, as the reader sees it.
    bool empty() const { return ring_.empty() && aside_.load(std::memory_order_acquire) == 0; }

    // The most ends kept aside at once: a note-off for each key of each
    // channel, the pedals, the channel-mode messages and the level.
    static constexpr std::size_t AsideMost = static_cast<std::size_t>(Channels) * (128 + 3 + 3 + 3) + 1;

private:
    // The command as one word of the ring: a message's bytes and size, or a
    // level's bits with bit 32 set. Never 0.
    static std::uint64_t pack(const SynthCommand& command);
    static SynthCommand unpack(std::uint64_t word);
    void keepAside(const midi::MidiBytes& message);
    void keepLevelAside(float level);
    void markAside();
    // Takes the next end kept aside, in the order they are applied: modes
    // and resets first, then the ends, so that nothing a reset leaves
    // sustained stays so. Within what was kept aside no note started, so
    // their order among themselves matters little.
    std::optional<SynthCommand> takeAside();
    static std::size_t modeSlot(int channel, std::uint8_t controller);

    threads::Ring<std::uint64_t, Capacity, Reserve> ring_;
    std::atomic<std::uint64_t> dropped_{0};

    // The ends kept aside: note-offs by channel and key, pedals released by
    // channel (sustain, sostenuto, soft), all sound off, reset all
    // controllers and all notes off by channel, the last of each kind of
    // mode message by channel, and the last level. The writer sets only, the
    // reader clears only. aside_ is non-zero while any wait; the writer sets
    // it last, to a number it has not used lately, so that a reader that has
    // taken them clears it only if nothing was kept meanwhile; until then
    // nothing goes into the ring, so no later note starts before an earlier
    // end.
    std::array<std::atomic<std::uint64_t>, Channels * 128 / 64> noteOffs_{};
    std::atomic<std::uint64_t> pedalsUp_{0};
    std::atomic<std::uint64_t> channelEnds_{0};
    std::array<std::atomic<std::uint16_t>, static_cast<std::size_t>(Channels) * 3> modes_{};
    std::atomic<std::uint64_t> level_{0};
    std::atomic<std::uint32_t> aside_{0};
    std::uint32_t asideCount_ = 0; // the writer's

    std::array<std::bitset<128>, Channels> sounding_{}; // the writer's ledger
};

template<typename Handle>
bool MessageRing::drain(Handle&& handle, std::size_t most)
{
    // The kept-aside mark is read before the ring: everything in the ring
    // then came before the ends kept aside, as nothing goes in while any wait.
    const std::uint32_t aside = aside_.load(std::memory_order_acquire);
    bool goOn = true;
    const std::size_t taken = ring_.take(most, [&](std::uint64_t word, std::size_t) {
        goOn = handle(unpack(word));
        return goOn;
    });
    if (!goOn || !ring_.empty())
        return false;
    if (aside == 0)
        return true;
    for (std::size_t left = most - taken; left > 0; --left) {
        const std::optional<SynthCommand> command = takeAside();
        if (!command) {
            std::uint32_t expected = aside;
            aside_.compare_exchange_strong(expected, 0, std::memory_order_acq_rel);
            return true;
        }
        if (!handle(*command))
            return false;
    }
    return false;
}

} // namespace synth
