// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "tempo/tickgrid.h"

#include <algorithm>
#include <chrono>

namespace automaton {

// When each pause between generations ends: a run keeps time like a
// metronome, from when its generation was due, and never catches up on a
// stall longer than a period in a burst.
// See docs/architecture.md, "A run and its pacing".
using Clock = std::chrono::steady_clock;

class GenerationPacing {
public:
    using Clock = automaton::Clock;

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
    Clock::time_point pauseEnds() const { return due() + period_; }

    // When the generation last started was due: when the previous pause was
    // to end, if that pause ran its full length and the generation came
    // within a period of it; otherwise when the generation started.
    Clock::time_point due() const
    {
        const bool onTime = previousRanOut_ && started_ - previousEnd_ < period_ && previousEnd_ - started_ < period_;
        return onTime ? previousEnd_ : started_;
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

// Where a run's generations fall while a shared session (Link) leads its
// time: the first on the session's next beat after the Run press, each one
// after on the session's next sixteenth. The grid is read anew for every
// pause, so a tempo change counts from the next generation.
// See docs/architecture.md, "A run and its pacing".
inline Clock::time_point sessionFirstGeneration(const tempo::TickGrid& grid, Clock::time_point pressed)
{
    return grid.nextBeat(pressed);
}

// The pause after a generation due at due, begun at now, ends on the first
// sixteenth more than half a sixteenth after due, so that a timeline read
// a little earlier or later never gives the same sixteenth twice; and never
// before now, so a stall is not caught up in a burst.
inline Clock::time_point sessionPauseEnds(const tempo::TickGrid& grid, Clock::time_point due, Clock::time_point now)
{
    return grid.nextSixteenth(std::max(due + grid.tick * (tempo::ticksPerGeneration / 2), now));
}

} // namespace automaton
