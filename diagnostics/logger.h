// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <semaphore>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace diagnostics {

// The libraries whose messages the program hears.
enum class Library : std::uint8_t { FluidSynth, PipeWire, PulseAudio, RtMidi };

// How grave a library's message is, in the library's own terms.
enum class Level : std::uint8_t { Panic, Error, Warning, Info, Debug };

// The environment variable that turns the libraries' own logs back on.
inline constexpr const char* DebugVariable = "ZANDREL_DEBUG";

class Notice;

// The program's one way to standard error for what goes wrong beside its own
// answers: quiet by default, a library's panics and errors said once each.
// Any thread, real-time ones included, hands it a message without waiting;
// its own thread ("zandrel-log") says it.
// See docs/architecture.md, "Diagnostics".
class Logger {
public:
    // Takes one finished line, "zandrel: " and all, without its newline.
    using Sink = std::function<void(const std::string& line)>;

    // How many library messages wait at most for the logger's thread; one
    // more is dropped (and counted).
    static constexpr std::size_t Slots = 16;
    static constexpr std::size_t SlotText = 240;

    Logger();
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // Whether the libraries' own logs are wanted (ZANDREL_DEBUG is set, not
    // empty and not 0, when the process's logger is made).
    bool debug() const { return debug_.load(std::memory_order_relaxed); }
    void setDebug(bool debug) { debug_.store(debug, std::memory_order_relaxed); }
    // Where lines go; standard error when none is set.
    void setSink(Sink sink);
    // Forgets which lines were said, so that they may be said again.
    void forget();

    // Says a line of the program's own ("zandrel: " is put before it) once,
    // however often it comes. Not from a real-time thread.
    void sayOnce(const std::string& text);

    // A message of a library, from any thread: a panic or an error is said
    // once by the logger's thread, unless the thread that met it is inside an
    // AnsweredScope; anything else is dropped.
    void library(Library library, Level level, std::string_view text) noexcept;
    // Library messages dropped for want of a free slot.
    std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

    // Waits until every message and notice handed over so far has been said.
    void flush();

private:
    friend class Notice;

    struct Slot {
        // Free, being written, or waiting to be said.
        std::atomic<int> state{0};
        Library library = Library::FluidSynth;
        Level level = Level::Error;
        std::array<char, SlotText> text{};
    };

    void wake() noexcept;
    void run();
    void sayWaiting();
    void say(const std::string& text);
    void enrol(Notice& notice);
    void leave(Notice& notice);

    std::atomic<bool> debug_{false};
    std::array<Slot, Slots> slots_{};
    std::atomic<std::uint64_t> dropped_{0};

    // The sink and what has been said, for moments only.
    std::mutex outputMutex_;
    Sink sink_;
    std::set<std::string> said_;

    // The notices, held while any of them is said, so that none goes while
    // its words are being said.
    std::mutex noticesMutex_;
    std::vector<Notice*> notices_;

    std::counting_semaphore<> work_{0};
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> handedOver_{0};
    std::atomic<std::uint64_t> handled_{0};
    std::thread thread_; // last, so that it starts once the rest is in place
};

// The process's logger, made on first use (ZANDREL_DEBUG is read then) and
// never taken down: library callbacks may reach it until the very end.
Logger& logger();

// A line of the program's own that a real-time thread may ask for: raise()
// only marks it and wakes the logger's thread, which calls say() there, once
// for each time it finds the notice raised. Made and destroyed off any
// real-time thread.
class Notice {
public:
    Notice(Logger& logger, std::function<void()> say);
    ~Notice();
    Notice(const Notice&) = delete;
    Notice& operator=(const Notice&) = delete;

    // Any thread; never waits, never allocates.
    void raise() noexcept;

private:
    friend class Logger;

    Logger& logger_;
    std::function<void()> say_;
    std::atomic<bool> raised_{false};
};

// A part of the program that may fail while it runs, as a library tells it
// on any of the part's threads (a MIDI port whose sends fail): the first
// failure is said once, "<what> failed: <the library's words>; <what
// follows>", by the logger's thread.
class LaterFailure {
public:
    LaterFailure(Logger& logger, std::string what, std::string follows);
    LaterFailure(const LaterFailure&) = delete;
    LaterFailure& operator=(const LaterFailure&) = delete;
    ~LaterFailure() = default;

    // Any thread; never waits, never allocates. Only the first counts.
    void failed(std::string_view words) noexcept;
    bool hasFailed() const { return failed_.load(std::memory_order_acquire); }

private:
    Logger& logger_;
    std::string what_;
    std::string follows_;
    std::atomic<bool> failed_{false};
    std::array<char, Logger::SlotText> words_{};
    Notice notice_; // last, so that it goes first
};

// While one lives, the failures this thread meets are answered by a line of
// the program's own (a soundfont that cannot be read, an audio output that
// will not open), so the libraries' errors on the way are not said as well.
class AnsweredScope {
public:
    AnsweredScope();
    ~AnsweredScope();
    AnsweredScope(const AnsweredScope&) = delete;
    AnsweredScope& operator=(const AnsweredScope&) = delete;
    static bool active();
};

} // namespace diagnostics
