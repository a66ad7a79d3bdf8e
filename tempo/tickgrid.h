// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <chrono>
#include <cstdint>

namespace tempo {

using Clock = std::chrono::steady_clock;

// MIDI clock's resolution, and the note a generation falls on: a sixteenth,
// six ticks. At the program's own pace a sixteenth is 200 ms (75 BPM).
constexpr int ticksPerBeat = 24;
constexpr int ticksPerGeneration = 6;
constexpr double ownTempo = 75.0;

// A timeline of ticks: tick k falls at origin + k * tick, and tick 0 is on a
// beat, so every 24th tick is a beat and every 6th a sixteenth. Whatever
// leads the time (the program's own pace, a Link session) is one of these.
struct TickGrid {
    Clock::time_point origin{};
    Clock::duration tick = std::chrono::nanoseconds{static_cast<std::int64_t>(60e9 / (ownTempo * ticksPerBeat))};

    double tempo() const { return 60.0 / (std::chrono::duration<double>(tick).count() * ticksPerBeat); }

    // The index of the first tick at or after t that is a multiple of every.
    std::int64_t nextIndex(Clock::time_point t, int every = 1) const
    {
        const auto span = tick.count() * every;
        const auto since = (t - origin).count();
        // Rounds up, for times before the origin as well as after it.
        const auto q = since >= 0 ? (since + span - 1) / span : -((-since) / span);
        return q * every;
    }
    Clock::time_point at(std::int64_t index) const { return origin + tick * index; }

    Clock::time_point nextTick(Clock::time_point t) const { return at(nextIndex(t)); }
    Clock::time_point nextSixteenth(Clock::time_point t) const { return at(nextIndex(t, ticksPerGeneration)); }
    Clock::time_point nextBeat(Clock::time_point t) const { return at(nextIndex(t, ticksPerBeat)); }
};

// A tempo in beats a minute as the duration of one tick.
inline Clock::duration tickOf(double bpm)
{
    return std::chrono::nanoseconds{static_cast<std::int64_t>(60e9 / (bpm * ticksPerBeat) + 0.5)};
}

} // namespace tempo
