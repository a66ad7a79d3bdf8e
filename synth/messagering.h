// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "synth/synthcommand.h"

#include <array>
#include <atomic>
#include <bit>
#include <bitset>
#include <cstddef>
#include <cstdint>

namespace synth {

// The one way from the window's thread into the audio thread: a fixed ring
// for one writer and one reader, which neither side waits for. Nearly full,
// it drops starts and keeps its last places for ends; ends that find no place
// are kept aside for the reader, so a flood never leaves a note held.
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

    // The reader's side: hands every command that waits, in order, to
    // handle, which answers whether to go on. It takes at most what was there
    // when it began; the ends kept aside follow once the ring is empty.
    // Answers whether it emptied the ring.
    template<typename Handle>
    bool drain(Handle&& handle);
    // Whether nothing waits, as the reader sees it.
    bool empty() const
    {
        return head_.load(std::memory_order_relaxed) == tail_.load(std::memory_order_acquire)
            && aside_.load(std::memory_order_acquire) == 0;
    }

private:
    void keepAside(const midi::MidiBytes& message);
    void keepLevelAside(float level);
    template<typename Handle>
    void takeAside(Handle& handle);
    static std::size_t modeSlot(int channel, std::uint8_t controller);

    std::array<SynthCommand, Capacity> items_{};
    std::atomic<std::size_t> head_{0}; // advanced by the reader
    std::atomic<std::size_t> tail_{0}; // advanced by the writer
    std::atomic<std::uint64_t> dropped_{0};

    // The ends kept aside: note-offs by channel and key, pedals released by
    // channel (sustain, sostenuto, soft), all sound off, reset all
    // controllers and all notes off by channel, the last of each kind of
    // mode message by channel, and the last level. aside_ is non-zero while
    // any wait; the writer sets it last, to a number it has not used lately,
    // so that a reader that has taken them clears it only if nothing was kept
    // meanwhile.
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
bool MessageRing::drain(Handle&& handle)
{
    // The kept-aside mark is read before the ring: everything in the ring
    // then came before the ends kept aside, as nothing goes in while any wait.
    const std::uint32_t aside = aside_.load(std::memory_order_acquire);
    const std::size_t tail = tail_.load(std::memory_order_acquire);
    std::size_t head = head_.load(std::memory_order_relaxed);
    while (head != tail) {
        const SynthCommand command = items_[head % Capacity];
        head_.store(++head, std::memory_order_release);
        if (!handle(command))
            return head == tail && aside == 0;
    }
    if (aside != 0) {
        takeAside(handle);
        std::uint32_t expected = aside;
        aside_.compare_exchange_strong(expected, 0, std::memory_order_acq_rel);
    }
    return true;
}

template<typename Handle>
void MessageRing::takeAside(Handle& handle)
{
    // Within what was kept aside no note started, so their order among
    // themselves matters little: modes and resets first, then the ends, so
    // that nothing a reset leaves sustained stays so.
    const auto control = [&](int channel, std::uint8_t controller, std::uint8_t value) {
        handle(SynthCommand::play(
            midi::makeMessage(midi::statusByte(midi::Status::ControlChange, channel), controller, value)));
    };
    for (int channel = 0; channel < Channels; ++channel) {
        for (int kind = 0; kind < 3; ++kind) {
            const std::uint16_t mode
                = modes_[static_cast<std::size_t>(channel) * 3 + static_cast<std::size_t>(kind)].exchange(0);
            if (mode != 0)
                control(channel, static_cast<std::uint8_t>((mode >> 8) & 0x7F), static_cast<std::uint8_t>(mode & 0x7F));
        }
    }
    const std::uint64_t ends = channelEnds_.exchange(0, std::memory_order_acq_rel);
    for (int channel = 0; channel < Channels; ++channel)
        if (ends & (std::uint64_t{1} << (Channels + channel)))
            control(channel, midi::byteOf(midi::Controller::ResetAllControllers), 0);
    for (std::size_t word = 0; word < noteOffs_.size(); ++word) {
        std::uint64_t bits = noteOffs_[word].exchange(0, std::memory_order_acq_rel);
        for (int bit = 0; bits != 0; ++bit, bits >>= 1) {
            if (!(bits & 1))
                continue;
            const auto index = static_cast<int>(word * 64) + bit;
            handle(SynthCommand::play(midi::makeMessage(midi::statusByte(midi::Status::NoteOff, index / 128),
                                                        static_cast<std::uint8_t>(index % 128), 0)));
        }
    }
    const std::uint64_t pedals = pedalsUp_.exchange(0, std::memory_order_acq_rel);
    constexpr std::array<midi::Controller, 3> Pedals
        = {midi::Controller::Sustain, midi::Controller::Sostenuto, midi::Controller::Soft};
    for (int index = 0; index < Channels * 3; ++index)
        if (pedals & (std::uint64_t{1} << index))
            control(index / 3, midi::byteOf(Pedals[static_cast<std::size_t>(index % 3)]), 0);
    for (int channel = 0; channel < Channels; ++channel)
        if (ends & (std::uint64_t{1} << (2 * Channels + channel)))
            control(channel, midi::byteOf(midi::Controller::AllNotesOff), 0);
    for (int channel = 0; channel < Channels; ++channel)
        if (ends & (std::uint64_t{1} << channel))
            control(channel, midi::byteOf(midi::Controller::AllSoundOff), 0);
    const std::uint64_t level = level_.exchange(0, std::memory_order_acq_rel);
    if (level != 0) {
        handle(SynthCommand::setLevel(std::bit_cast<float>(static_cast<std::uint32_t>(level & 0xFFFFFFFFu))));
    }
}

} // namespace synth
