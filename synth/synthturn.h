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
// messages wait for the next block. Any other thread waits for the turn by
// looking again every 50 microseconds: the audio thread holds it only while
// its block renders, a fraction of each cycle, and never leaves it to a
// waiter that the scheduler may be keeping from running.
class SynthTurn {
public:
    // The audio thread, at the start of a block.
    bool tryTake() noexcept { return !taken_.exchange(true, std::memory_order_acquire); }

    // Any thread that is not real-time.
    void take()
    {
        while (taken_.exchange(true, std::memory_order_acquire))
            std::this_thread::sleep_for(std::chrono::microseconds(50));
    }

    void give() noexcept { taken_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> taken_{false};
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
