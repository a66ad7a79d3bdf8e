// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <atomic>
#include <chrono>
#include <thread>

namespace synth {

// Whose turn it is to call FluidSynth's API (a note, a controller, a load, a
// look at the voices). One thread at a time holds the turn, so FluidSynth's
// own lock is switched off (synth.threadsafe-api): nothing waits on it.
//
// The audio thread asks for the turn at the start of each block and never
// waits for it: while another thread holds it (a program's load, a sweep of
// the instruments kept, a test's flush), the block only renders the voices
// that sound, which FluidSynth lets its rendering do beside its API, and the
// messages wait for the next block. Any other thread waits for the turn, and
// while it waits the audio thread leaves it free at the end of its block.
class SynthTurn {
public:
    // The audio thread, at the start of a block.
    bool tryTake() noexcept
    {
        if (wanted_.load(std::memory_order_acquire) > 0)
            return false;
        return !taken_.exchange(true, std::memory_order_acquire);
    }

    // Any thread that is not real-time.
    void take()
    {
        wanted_.fetch_add(1, std::memory_order_acq_rel);
        while (taken_.exchange(true, std::memory_order_acquire))
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        wanted_.fetch_sub(1, std::memory_order_acq_rel);
    }

    void give() noexcept { taken_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> taken_{false};
    std::atomic<int> wanted_{0};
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
