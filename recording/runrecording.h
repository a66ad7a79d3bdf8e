// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "midi/output.h"
#include "midi/shortmessage.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace recording {

// The time grid of a saved run: a generation is a sixteenth note at 75 beats
// a minute, 120 ticks of 480 to the quarter note, 200 ms.
inline constexpr int TicksPerQuarterNote = 480;
inline constexpr int TicksPerGeneration = 120;
inline constexpr int MicrosecondsPerQuarterNote = 800'000;
inline constexpr int MicrosecondsPerGeneration = MicrosecondsPerQuarterNote * TicksPerGeneration / TicksPerQuarterNote;

// One message as it went out on channel 1, and where it sits on that grid.
struct TimedMessage {
    std::int64_t tick = 0;
    midi::MidiBytes message;
    bool operator==(const TimedMessage&) const = default;
};

// What a run sent from the Run press that started it to one generation after
// its last, in the order it was sent, controllers and bends among the notes;
// with the instrument and the pedals that were down at the press at its start,
// and the release of each pedal left down at its end.
struct Take {
    std::vector<TimedMessage> sent;
    int generationSteps = 0;
    std::int64_t endTick = 0;
};

// Keeps what the program sends during a run, on the window's thread, to be
// saved once the run is over: a generation's chord on its step of the grid,
// everything else at its real time, kept within its step.
// See docs/architecture.md, "Recording a run".
class RunRecording {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    explicit RunRecording(Now now = Clock::now)
        : now_(std::move(now))
    {
    }

    // Tests place real-time events exactly with a clock of their own.
    void setClock(Now now) { now_ = std::move(now); }

    // The Run press that starts a run outside any other, with the program in
    // use then; it takes the place of tick 0. A press inside a run is part of
    // that run and is not told.
    void runStarted(int program);
    // A generation step begins; what is sent until it has been drawn is its
    // chord.
    void generationStarted();
    void generationDrawn();
    // The run that runStarted() began, and every run started inside it, is
    // over: it becomes the last run.
    void runEnded();

    // A message the port sent. Only channel messages on channel 1 are kept,
    // and only during a run; the pedals are followed all the time.
    void record(const midi::MidiBytes& message);

    bool recording() const { return recording_; }
    // The most recent run that has ended, if there is one.
    const std::optional<Take>& lastRun() const { return lastRun_; }

private:
    std::int64_t tickNow() const;
    void notePedal(const midi::MidiBytes& message);

    // The pedals as last sent (sustain, sostenuto, soft), whether in a run
    // or not: a run that begins or ends with one down keeps that.
    std::array<std::uint8_t, 3> pedals_{};
    Now now_;
    bool recording_ = false;
    bool drawing_ = false;
    Clock::time_point pressed_{};
    Take take_;
    std::optional<Take> lastRun_;
};

// The recording's place behind the port: it hands every message on and has
// no output level.
class RunRecordingOutput : public midi::MidiOutput {
public:
    explicit RunRecordingOutput(RunRecording& recording)
        : recording_(recording)
    {
    }
    void send(const midi::MidiBytes& message) override { recording_.record(message); }
    void setVolume(std::uint32_t) override {}

private:
    RunRecording& recording_;
};

} // namespace recording
