// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "tempo/clockfollower.h"
#include "tempo/tickgrid.h"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace tempo {

// The bytes of the clock output, by their MIDI status.
enum class ClockByte : std::uint8_t { Tick = 0xF8, Start = 0xFA, Continue = 0xFB, Stop = 0xFC };

constexpr ClockByte clockByteOf(ClockMessage message)
{
    switch (message) {
    case ClockMessage::Tick:
        break;
    case ClockMessage::Start:
        return ClockByte::Start;
    case ClockMessage::Continue:
        return ClockByte::Continue;
    case ClockMessage::Stop:
        return ClockByte::Stop;
    }
    return ClockByte::Tick;
}

// What the window tells the clock output of a run.
struct ClockCommand {
    enum class Kind : std::uint8_t {
        OwnTimeline, // the own pace's timeline begins again at its tick 0
        Start, // a run's first generation falls on tick
        Stop, // a run's last pause ends on tick
    };
    Kind kind = Kind::Start;
    std::int64_t tick = 0;
    TickGrid grid{};
};

// The clock output's schedule: a tick on every tick of the timeline in force
// (a session's while one is joined, else the own pace's), Start before the
// tick a run's first generation falls on, Stop before the tick its last pause
// ends on. Real-time safe: no lock, no allocation. Events come out in time
// order, each at its due time, or at the window's start if it is already
// past (a command that came late, a stalled cycle), never in a burst of
// ticks: a timeline more than a tick behind is taken up at its next tick.
class ClockSchedule {
public:
    void apply(const ClockCommand& command)
    {
        switch (command.kind) {
        case ClockCommand::Kind::OwnTimeline:
            own_ = command.grid;
            if (!inSession_) {
                next_ = 0;
                stop_.reset();
            }
            break;
        case ClockCommand::Kind::Start:
            // A run started in the last pause of another: the runs go on.
            start_ = command.tick;
            stop_.reset();
            break;
        case ClockCommand::Kind::Stop:
            stop_ = command.tick;
            break;
        }
    }

    // Every event due before until, none before from, in order, to emit(byte,
    // time). session is the joined session's timeline, or null.
    template<typename Emit>
    void due(const TickGrid* session, Clock::time_point from, Clock::time_point until, Emit&& emit)
    {
        if ((session != nullptr) != inSession_) {
            inSession_ = session != nullptr;
            next_.reset();
        }
        const TickGrid& grid = session ? *session : own_;
        if (!next_ || grid.at(*next_) < from - grid.tick)
            next_ = grid.nextIndex(from);
        while (grid.at(*next_) < until) {
            const auto at = std::max(grid.at(*next_), from);
            if (stop_ && *stop_ <= *next_) {
                emit(ClockByte::Stop, at);
                stop_.reset();
            }
            if (start_ && *start_ <= *next_) {
                emit(ClockByte::Start, at);
                start_.reset();
            }
            emit(ClockByte::Tick, at);
            ++*next_;
        }
    }

    // The next tick's time on the timeline in force, as of the last call of
    // due(); for a thread that sleeps until then.
    Clock::time_point nextTick(const TickGrid* session) const
    {
        const TickGrid& grid = session ? *session : own_;
        return next_ ? grid.at(*next_) : Clock::time_point{};
    }

    // Forgets the timeline's place, for a clock that stood still (another
    // clock led) and takes up its own again.
    void resume() { next_.reset(); }

private:
    TickGrid own_{};
    std::optional<std::int64_t> next_;
    std::optional<std::int64_t> start_;
    std::optional<std::int64_t> stop_;
    bool inSession_ = false;
};

} // namespace tempo
