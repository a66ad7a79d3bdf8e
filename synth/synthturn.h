// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace synth {

// Whose turn it is to call FluidSynth's API: one thread at a time, so
// FluidSynth's own lock is off. The audio thread only tries (a block without
// the turn only renders); any other thread waits by looking again every 50 us.
// See docs/architecture.md, "The synth's parts".
class SynthTurn {
public:
    // The audio thread, at the start of a block.
    bool tryTake() noexcept { return !taken_.exchange(true, std::memory_order_acquire); }

    // Any thread that is not real-time.
    void take()
    {
        while (taken_.exchange(true, std::memory_order_acquire))
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        takenElsewhere_.fetch_add(1, std::memory_order_relaxed);
    }

    void give() noexcept { taken_.store(false, std::memory_order_release); }

    // How many times a thread other than the audio thread has taken the
    // turn: each time is one the audio thread may have found it taken.
    std::uint64_t takenElsewhere() const noexcept { return takenElsewhere_.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> taken_{false};
    std::atomic<std::uint64_t> takenElsewhere_{0};
};

// Holds the turn while it lives (not on the audio thread).
class HeldTurn {
public:
    explicit HeldTurn(SynthTurn& turn)
        : turn_(turn)
    {
        turn_.take();
    }
    ~HeldTurn() { turn_.give(); }
    HeldTurn(const HeldTurn&) = delete;
    HeldTurn& operator=(const HeldTurn&) = delete;

private:
    SynthTurn& turn_;
};

} // namespace synth
