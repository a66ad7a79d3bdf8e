// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "inputparser.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace midi {

// Hands the notes of the MIDI input from its thread to the window's thread.
//
// The input's thread pushes and never waits: the queue is a fixed ring for one
// writer and one reader, and the reader is woken through an event counter
// (eventfd) that the window's event loop watches, written once until the
// reader has looked. When the ring is nearly full, note-ons are dropped, but
// never the note-off of a note whose note-on went in: the last NoteCount
// places are kept for those, and since a note that sounds owes one note-off
// at most, there is always room for it. A flood thus loses notes, never
// leaves one sounding, and never grows.
class NoteHandOver {
public:
    static constexpr std::size_t Capacity = 1024;
    static constexpr std::size_t NoteCount = 128;

    NoteHandOver();
    ~NoteHandOver();
    NoteHandOver(const NoteHandOver&) = delete;
    NoteHandOver& operator=(const NoteHandOver&) = delete;

    // The descriptor that becomes readable when notes wait, or -1 when the
    // system could not make one (then nothing wakes the reader).
    int wakeDescriptor() const { return wake_; }

    // The input's thread.
    void push(NoteEvent note);
    // Notes dropped because the ring was full, so far.
    std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

    // The window's thread: hands over the notes that wait, in order, as many
    // as were there when it began, so that a flood cannot hold it.
    void drain(const std::function<void(NoteEvent)>& play);
    // A note-off for every note that drain() played and that was not ended.
    void release(const std::function<void(NoteEvent)>& play);

private:
    std::array<NoteEvent, Capacity> ring_{};
    std::atomic<std::size_t> head_{0}; // advanced by the reader
    std::atomic<std::size_t> tail_{0}; // advanced by the writer
    std::atomic<bool> wakePending_{false};
    std::atomic<std::uint64_t> dropped_{0};
    std::array<bool, NoteCount> owed_{}; // the writer's: a note-off is owed
    std::array<bool, NoteCount> played_{}; // the reader's: sounding on the port
    int wake_ = -1;
};

} // namespace midi
