// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "notehandover.h"

#include <sys/eventfd.h>
#include <unistd.h>

namespace midi {

NoteHandOver::NoteHandOver()
    : wake_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
}

NoteHandOver::~NoteHandOver()
{
    if (wake_ >= 0)
        close(wake_);
}

void NoteHandOver::push(NoteEvent note)
{
    note.note &= 0x7F;
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    const std::size_t free = Capacity - (tail - head_.load(std::memory_order_acquire));
    const bool owed = !note.on && owed_[note.note];
    if (!owed && free <= NoteCount) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    ring_[tail % Capacity] = note;
    tail_.store(tail + 1, std::memory_order_release);
    owed_[note.note] = note.on;

    if (!wakePending_.exchange(true, std::memory_order_acq_rel)) {
        const std::uint64_t one = 1;
        // It fails only when the counter is full, and then the reader is
        // woken already: the failure is ignored here, on purpose.
        [[maybe_unused]] const auto written = write(wake_, &one, sizeof one);
    }
}

void NoteHandOver::drain(const std::function<void(NoteEvent)>& play)
{
    // The counter is read before the flag is cleared: a push between the two
    // then writes it again, and no wake-up is lost. Clearing it by exchange
    // also makes every push that found it set visible below. An empty counter
    // (a wake-up taken already) is no failure: it is ignored here.
    std::uint64_t count = 0;
    [[maybe_unused]] const auto read = ::read(wake_, &count, sizeof count);
    wakePending_.exchange(false, std::memory_order_acq_rel);

    std::size_t head = head_.load(std::memory_order_relaxed);
    const std::size_t tail = tail_.load(std::memory_order_acquire);
    for (; head != tail; ++head) {
        const NoteEvent note = ring_[head % Capacity];
        head_.store(head + 1, std::memory_order_release);
        played_[note.note] = note.on;
        play(note);
    }
}

void NoteHandOver::release(const std::function<void(NoteEvent)>& play)
{
    for (std::size_t note = 0; note < NoteCount; ++note) {
        if (played_[note]) {
            played_[note] = false;
            play(NoteEvent{static_cast<std::uint8_t>(note), DefaultReleaseVelocity, false});
        }
    }
}

} // namespace midi
