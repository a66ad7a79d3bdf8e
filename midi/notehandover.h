// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "midi/shortmessage.h"
#include "threads/ring.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace midi {

// Hands what the MIDI input plays from RtMidi's thread to the window's
// thread, in order, without the input's thread ever waiting: the one ring
// (threads/ring.h) with its reserve for the note-offs and releases that are
// owed, an eventfd wake-up, and values of a kind that replace the waiting one.
// See docs/architecture.md, "The MIDI input".
class NoteHandOver {
public:
    static constexpr std::size_t Capacity = 1024;
    static constexpr std::size_t NoteCount = 128;
    static constexpr std::size_t PedalCount = 3; // sustain, sostenuto, soft
    static constexpr std::size_t ModeCount = 3; // All Sound Off, Reset All Controllers, All Notes Off
    // The places only the owed note-offs, pedal releases and channel-mode
    // messages may take, and one for the message the reader has in hand.
    static constexpr std::size_t Reserve = NoteCount + PedalCount + ModeCount + 1;
    // The kinds that keep their newest value: seven controllers, bend,
    // channel pressure, program change, and the four registered-parameter
    // controllers.
    static constexpr std::size_t ValueKinds = 11;

    NoteHandOver();
    ~NoteHandOver();
    NoteHandOver(const NoteHandOver&) = delete;
    NoteHandOver& operator=(const NoteHandOver&) = delete;

    // The descriptor that becomes readable when messages wait, or -1 when the
    // system could not make one (then nothing wakes the reader).
    int wakeDescriptor() const { return wake_; }

    // The input's thread: one channel-1 message as the parser gives it.
    void push(const MidiBytes& message);
    // Messages dropped because the ring was full, so far.
    std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }
    // Messages that gave their place to a newer one of their kind (or to the
    // reset of the controllers that came after them), so far.
    std::uint64_t merged() const { return merged_.load(std::memory_order_relaxed); }

    // The window's thread: hands over what waits, in order, as much as was
    // there when it began, so that a flood cannot hold it.
    void drain(const std::function<void(const MidiBytes&)>& play);
    // A note-off for every note that drain() played and that was not ended.
    void release(const std::function<void(const MidiBytes&)>& play);

private:
    // The writer's note of the last entry it put in for a kind.
    struct Waiting {
        std::size_t position = 0;
        std::uint32_t word = 0; // 0: none
    };

    void pushNote(std::uint32_t word, const MidiBytes& message);
    void pushPedal(std::uint32_t word, std::size_t pedal, bool down);
    void pushMode(std::uint32_t word, std::size_t mode);
    void pushValue(std::uint32_t word, std::size_t kind);
    void put(std::uint32_t word, bool owed, Waiting* waiting);
    bool merge(Waiting& waiting, std::uint32_t word);
    void setAside(std::uint32_t word, std::size_t kind);
    void takeOver(std::size_t kind, std::uint64_t aside);
    bool parametersAside() const;
    void wakeReader();
    void playSetAside(std::size_t position, const std::function<void(const MidiBytes&)>& play);

    // Each place holds one message, packed as a short message (never 0).
    threads::Ring<std::uint32_t, Capacity, Reserve> ring_;
    // The values that found no place, each with where it came and in which
    // order (writer sets, reader takes).
    std::array<std::atomic<std::uint64_t>, ValueKinds> aside_{};
    std::atomic<bool> wakePending_{false};
    std::atomic<std::uint64_t> dropped_{0};
    std::atomic<std::uint64_t> merged_{0};

    // The writer's own.
    std::array<bool, NoteCount> owed_{}; // a note-off is owed
    std::array<bool, PedalCount> pressed_{}; // a release is owed
    std::array<Waiting, ValueKinds> values_{};
    std::array<Waiting, PedalCount> pedals_{};
    std::array<Waiting, ModeCount> modes_{};
    std::size_t afterMode_ = 0; // the place after the last channel-mode message
    std::size_t afterDroppable_ = 0; // the place after the last message that could be dropped
    std::size_t lastParameter_ = 0; // the place of the last registered-parameter message, if any
    bool parameterInRing_ = false;
    std::uint32_t asideCount_ = 0;

    std::array<bool, NoteCount> played_{}; // the reader's: sounding on the port
    int wake_ = -1;
};

} // namespace midi
