// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <chrono>

namespace automaton {

// When each pause between generations ends: a run keeps time like a
// metronome, from when its generation was due, and never catches up on a
// stall longer than a period in a burst.
// See docs/architecture.md, "A run and its pacing".
class GenerationPacing {
public:
    using Clock = std::chrono::steady_clock;

    explicit GenerationPacing(Clock::duration period)
        : period_(period)
    {
    }

    void setPeriod(Clock::duration period) { period_ = period; }
    Clock::duration period() const { return period_; }

    // A generation began to be shown at started.
    void generationStarted(Clock::time_point started) { started_ = started; }

    // A new run begins: its first pause is counted from its own first
    // generation, however soon after the last pause of another run it came.
    void runStarted() { previousRanOut_ = false; }

    // When the pause after the generation last started is to end. If the
    // previous pause ran its full length and this generation came within a
    // period of when it was due, it is counted from when it was due;
    // otherwise (the first generation of a run, a run started inside a
    // pause, a stall) from when it started.
    Clock::time_point pauseEnds() const
    {
        const bool onTime = previousRanOut_ && started_ - previousEnd_ < period_ && previousEnd_ - started_ < period_;
        return (onTime ? previousEnd_ : started_) + period_;
    }

    // The pause that was to end at end is over: ranOut tells whether it ran
    // its full length, or was ended early (a run started in it, or the
    // program closing).
    void pauseOver(Clock::time_point end, bool ranOut)
    {
        previousEnd_ = end;
        previousRanOut_ = ranOut;
    }

private:
    Clock::duration period_;
    Clock::time_point started_{};
    Clock::time_point previousEnd_{};
    bool previousRanOut_ = false;
};

} // namespace automaton
