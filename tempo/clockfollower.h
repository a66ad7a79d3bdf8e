// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "tempo/tickgrid.h"

#include <chrono>
#include <cstdint>
#include <utility>

namespace tempo {

// The real-time messages of a MIDI clock that a run follows.
enum class ClockMessage : std::uint8_t { Tick, Start, Continue, Stop };

// What the run is to do at a message of the input clock.
enum class FollowAction : std::uint8_t {
    None,
    StartRun, // as a Run press, its first generation now
    Generation, // the pause in progress ends
    StopRun, // the run ends before its next generation
    ContinueRun, // the run Stop ended goes on, with its next generation now
};

// Follows a MIDI clock on the input: while its ticks come (one within the
// last half second) it leads a run's time. After Start, tick 0 and every
// sixth tick after it is a generation; Stop halts the count and Continue
// takes it up where it halted. A shared session, when joined, leads instead:
// the input's messages then change nothing. Plain logic on the window's
// thread; see docs/architecture.md, "The MIDI clock".
class ClockFollower {
public:
    static constexpr Clock::duration Lead = std::chrono::milliseconds{500};

    FollowAction take(ClockMessage message, Clock::time_point at, bool sessionJoined)
    {
        if (sessionJoined) {
            ignored_ = true;
            running_ = false;
            return FollowAction::None;
        }
        switch (message) {
        case ClockMessage::Start:
            running_ = true;
            continued_ = false;
            position_ = 0;
            return FollowAction::None;
        case ClockMessage::Continue:
            // A Continue while running is a repeat; one after a Stop resumes.
            if (!running_ && stopped_) {
                running_ = true;
                continued_ = true;
            }
            return FollowAction::None;
        case ClockMessage::Stop: {
            const bool wasRunning = running_;
            running_ = false;
            stopped_ = wasRunning || stopped_;
            return wasRunning ? FollowAction::StopRun : FollowAction::None;
        }
        case ClockMessage::Tick:
            break;
        }
        // A tick after the clock fell silent starts nothing by itself: the
        // count it belonged to is over.
        if (ticked_ && at - lastTick_ > Lead)
            running_ = false;
        ticked_ = true;
        lastTick_ = at;
        if (!running_)
            return FollowAction::None;
        const bool generation = position_ % ticksPerGeneration == 0;
        ++position_;
        if (!generation)
            return FollowAction::None;
        const bool resumed = std::exchange(continued_, false);
        if (position_ == 1)
            return FollowAction::StartRun;
        return resumed ? FollowAction::ContinueRun : FollowAction::Generation;
    }

    // Whether the input clock leads a run at now: a tick came within the
    // last half second.
    bool leads(Clock::time_point now) const { return ticked_ && now - lastTick_ <= Lead; }
    // When the lead ends if no tick comes before.
    Clock::time_point leadEnds() const { return lastTick_ + Lead; }
    // Whether messages came while a session led, once: true the first time
    // it is asked after they did.
    bool takeIgnored()
    {
        const bool once = ignored_ && !said_;
        said_ = said_ || ignored_;
        return once;
    }

private:
    Clock::time_point lastTick_{};
    std::int64_t position_ = 0; // ticks counted since Start, Stop halting it
    bool ticked_ = false;
    bool running_ = false;
    bool continued_ = false;
    bool stopped_ = false;
    bool ignored_ = false;
    bool said_ = false;
};

} // namespace tempo
