// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "tempo/clockfollower.h"
#include "tempo/clockschedule.h"
#include "tempo/sessiontime.h"
#include "threads/spscring.h"
#include "threads/wakeup.h"

#include <rtmidi/RtMidi.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace midi {

// The name of the clock port beside the note port named programName.
std::string clockPortName(const std::string& programName);

// What the clock port sends, whichever system it is open on: the window's
// run commands and the session it is in come in here, and so does the input
// clock, which it passes on while it leads; the port's own thread takes the
// events out, cycle by cycle. It outlives the port, which comes and goes with
// its JACK server. See docs/architecture.md, "The MIDI clock".
class ClockSource {
public:
    using Clock = tempo::Clock;

    // The window's thread.
    void command(const tempo::ClockCommand& command) { commands_.push(command); }
    // The window's thread: the session the program is in, or null out of it.
    // It outlives the clock.
    void setSession(tempo::SessionTime* session) { session_.store(session, std::memory_order_release); }
    // The input's thread: a clock message from the input, at.
    void pass(tempo::ClockMessage message, Clock::time_point at) noexcept { passed_.push({message, at}); }

    // The port's thread, one at a time: every byte due in [from, until), in
    // order, to emit(byte, time). The input's messages go out a cycle's
    // length after they came, so that they keep their spacing.
    template<typename Emit>
    void cycle(Clock::time_point from, Clock::time_point until, Emit&& emit);
    // When the next byte is due, as of the last cycle.
    Clock::time_point nextDue() const;

private:
    struct Passed {
        tempo::ClockMessage message = tempo::ClockMessage::Tick;
        Clock::time_point at{};
    };
    static constexpr std::size_t Pending = 64;

    threads::SpscRing<tempo::ClockCommand, 256> commands_;
    threads::SpscRing<Passed, 256> passed_;
    std::atomic<tempo::SessionTime*> session_{nullptr};
    // The port's thread's own.
    tempo::ClockSchedule schedule_;
    std::array<Passed, Pending> pending_{};
    std::size_t pendingCount_ = 0;
    Clock::time_point lastPassedTick_{};
    bool passing_ = false;
    bool joined_ = false;
    tempo::TickGrid sessionGrid_{};
};

// The clock messages of the input port, handed from its thread to the
// window's, which a descriptor wakes; and passed on to the clock port.
class ClockInput {
public:
    using Clock = tempo::Clock;
    struct Message {
        tempo::ClockMessage message = tempo::ClockMessage::Tick;
        Clock::time_point at{};
    };

    explicit ClockInput(ClockSource& source)
        : source_(source)
    {
    }
    // The input's thread.
    void received(tempo::ClockMessage message, Clock::time_point at) noexcept;
    // The window's thread: readable when messages wait; take() takes them.
    int descriptor() const { return wake_.descriptor(); }
    std::optional<Message> take() { return messages_.pop(); }
    void takeWakeUps() const { wake_.wait(-1, 0); }

private:
    ClockSource& source_;
    threads::SpscRing<Message, 1024> messages_;
    threads::WakeUp wake_;
};

// The clock port itself on one system: on JACK a client and MIDI port of the
// program's own, which writes every byte at its frame; on the ALSA sequencer
// an RtMidi port, sent to by a thread of its own that sleeps until each byte
// is due.
class ClockPort {
public:
    virtual ~ClockPort() = default;
    // Opens the port on the system given, or answers null.
    static std::unique_ptr<ClockPort> open(const std::string& portName, RtMidi::Api api, ClockSource& source);
};

template<typename Emit>
void ClockSource::cycle(Clock::time_point from, Clock::time_point until, Emit&& emit)
{
    while (const auto command = commands_.pop())
        schedule_.apply(*command);
    auto* const session = session_.load(std::memory_order_acquire);
    joined_ = session != nullptr;
    if (session)
        sessionGrid_ = session->audioGrid();
    while (const auto passed = passed_.pop()) {
        // A session leads: the input's clock goes nowhere.
        if (session || pendingCount_ == Pending)
            continue;
        pending_[pendingCount_++] = *passed;
        if (passed->message == tempo::ClockMessage::Tick)
            lastPassedTick_ = passed->at;
    }
    const bool passing
        = !session && lastPassedTick_ != Clock::time_point{} && from - lastPassedTick_ <= tempo::ClockFollower::Lead;
    if (passing_ && !passing)
        schedule_.resume();
    passing_ = passing;
    const auto delay = until - from;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < pendingCount_; ++i) {
        const auto due = std::max(pending_[i].at + delay, from);
        if (due < until)
            emit(static_cast<std::uint8_t>(tempo::clockByteOf(pending_[i].message)), due);
        else
            pending_[kept++] = pending_[i];
    }
    pendingCount_ = kept;
    if (passing_)
        return;
    schedule_.due(session ? &sessionGrid_ : nullptr, from, until,
                  [&emit](tempo::ClockByte byte, Clock::time_point at) { emit(static_cast<std::uint8_t>(byte), at); });
}

} // namespace midi
