// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "diagnostics/logger.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace diagnostics {

namespace {

// Carries messages from any thread to one background thread that prints them. A library message
// claims a slot, moves it from free through writing to waiting, and wakes the thread; a raised
// notice sets a flag and wakes it the same way. Each wake adds one to handedOver_ and one
// semaphore permit, and the thread adds one to handled_ after a full sweep, which is what flush()
// compares. Both paths, and sayOnce() on the caller's own thread, end in say(), where repeated
// text is filtered out.
constexpr int SlotFree = 0;
constexpr int SlotWriting = 1;
constexpr int SlotWaiting = 2;

// Indexed by the numeric value of Library, so both lists must keep the same order.
constexpr std::array<std::string_view, 4> LibraryNames = {"FluidSynth", "PipeWire", "PulseAudio", "RtMidi"};

// How deep the calling thread is in scopes whose failures the program answers
// itself.
thread_local int answeredDepth = 0; // NOLINT(cppcoreguidelines-avoid-non-const-global-variables): per thread, by design

bool debugAsked()
{
    // Unset, empty and exactly "0" mean no; any other value, even "00", means yes.
    const char* value = std::getenv(DebugVariable);
    return value && *value && std::strcmp(value, "0") != 0;
}

// A library's words without the line ends and blanks it leaves around them.
std::string_view trimmed(std::string_view text)
{
    // The result is a view into the caller's buffer. "  oops \r\n" becomes "oops".
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.remove_suffix(1);
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    return text;
}

} // namespace

Logger::Logger()
    : thread_([this] { run(); })
{
    // Only a name for tools (top, gdb) to list the thread by; a system that
    // refuses it leaves the thread unnamed, which changes nothing else.
    [[maybe_unused]] const int named = pthread_setname_np(thread_.native_handle(), "zandrel-log");
}

Logger::~Logger()
{
    // Set before the release, so that the thread woken by this permit finds it; otherwise it could
    // go back to sleep and join() would not return.
    stop_.store(true, std::memory_order_release);
    work_.release();
    thread_.join();
}

void Logger::setSink(Sink sink)
{
    std::lock_guard lock(outputMutex_);
    sink_ = std::move(sink);
}

void Logger::forget()
{
    std::lock_guard lock(outputMutex_);
    said_.clear();
}

void Logger::sayOnce(const std::string& text)
{
    say(text);
}

void Logger::say(const std::string& text)
{
    // Held while the sink runs, so a sink must not call sayOnce(), setSink() or forget() on this
    // logger.
    std::lock_guard lock(outputMutex_);
    if (!said_.insert(text).second)
        return;
    const std::string line = "zandrel: " + text;
    if (sink_)
        sink_(line);
    else
        std::fprintf(stderr, "%s\n", line.c_str());
}

void Logger::library(Library library, Level level, std::string_view text) noexcept
{
    // Relies on the order of Level: Panic and Error compare as 0 and 1, Warning and above are
    // dropped.
    if (level > Level::Error || AnsweredScope::active())
        return;
    text = trimmed(text);
    for (Slot& slot : slots_) {
        // Set afresh for each slot, because a failed exchange overwrites it with the state it
        // found.
        int expected = SlotFree;
        if (!slot.state.compare_exchange_strong(expected, SlotWriting, std::memory_order_acquire))
            continue;
        slot.library = library;
        slot.level = level;
        // Leaves room for the closing zero that sayWaiting() needs: a 300-byte message keeps its
        // first 239 bytes.
        const std::size_t length = std::min(text.size(), slot.text.size() - 1);
        std::memcpy(slot.text.data(), text.data(), length);
        slot.text[length] = '\0';
        slot.state.store(SlotWaiting, std::memory_order_release);
        wake();
        return;
    }
    dropped_.fetch_add(1, std::memory_order_relaxed);
}

void Logger::wake() noexcept
{
    // Counted after the message is in place and before the permit is given, so a flush() that sees
    // this count waits for a sweep that finds the message.
    handedOver_.fetch_add(1, std::memory_order_acq_rel);
    work_.release();
}

void Logger::run()
{
    for (;;) {
        work_.acquire();
        sayWaiting();
        handled_.fetch_add(1, std::memory_order_acq_rel);
        if (stop_.load(std::memory_order_acquire))
            return;
    }
}

void Logger::sayWaiting()
{
    for (Slot& slot : slots_) {
        if (slot.state.load(std::memory_order_acquire) != SlotWaiting)
            continue;
        const std::string words(slot.text.data());
        const Library library = slot.library;
        const Level level = slot.level;
        // Freed only once the words are copied out, yet before say(), so a slow sink does not keep
        // the slot occupied.
        slot.state.store(SlotFree, std::memory_order_release);
        const auto name = LibraryNames[static_cast<std::size_t>(library)];
        say(std::string(name) + (level == Level::Panic ? " reports a fatal error: " : " reports an error: ") + words);
    }
    std::lock_guard lock(noticesMutex_);
    // The flag is cleared before say_() runs, so a raise during the call sets it again and brings
    // another sweep.
    for (Notice* notice : notices_)
        if (notice->raised_.exchange(false, std::memory_order_acq_rel) && notice->say_)
            notice->say_();
}

void Logger::flush()
{
    // Later messages do not lengthen the wait. Calling this on the logger's own thread would never
    // end, since handled_ rises only after the sweep returns.
    const std::uint64_t target = handedOver_.load(std::memory_order_acquire);
    while (handled_.load(std::memory_order_acquire) < target)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void Logger::enrol(Notice& notice)
{
    std::lock_guard lock(noticesMutex_);
    notices_.push_back(&notice);
}

void Logger::leave(Notice& notice)
{
    std::lock_guard lock(noticesMutex_);
    std::erase(notices_, &notice);
}

Logger& logger()
{
    // One for the process: the libraries' log callbacks are bare C functions.
    static Logger* const process = [] { // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
        auto* made = new Logger();
        made->setDebug(debugAsked());
        return made;
    }();
    return *process;
}

Notice::Notice(Logger& logger, std::function<void()> say)
    : logger_(logger)
    , say_(std::move(say))
{
    logger_.enrol(*this);
}

Notice::~Notice()
{
    // Waits for noticesMutex_, so a notice must not be destroyed from inside a say_().
    logger_.leave(*this);
}

void Notice::raise() noexcept
{
    // Only the change from false to true wakes the thread; three raises before it looks give one
    // call.
    if (!raised_.exchange(true, std::memory_order_acq_rel))
        logger_.wake();
}

LaterFailure::LaterFailure(Logger& logger, std::string what, std::string follows)
    : logger_(logger)
    , what_(std::move(what))
    , follows_(std::move(follows))
    , notice_(logger, [this] {
        const std::string words(trimmed(words_.data()));
        logger_.sayOnce(what_ + " failed" + (words.empty() ? "" : ": " + words) + "; " + follows_);
    })
{
}

void LaterFailure::failed(std::string_view words) noexcept
{
    // The exchange lets a single caller through, so words_ has one writer, and it is filled before
    // raise() hands it to the logger's thread.
    if (failed_.exchange(true, std::memory_order_acq_rel))
        return;
    words = trimmed(words);
    const std::size_t length = std::min(words.size(), words_.size() - 1);
    std::memcpy(words_.data(), words.data(), length);
    words_[length] = '\0';
    notice_.raise();
}

AnsweredScope::AnsweredScope()
{
    // A count rather than a flag, so that when an inner scope ends the outer one still holds.
    ++answeredDepth;
}

AnsweredScope::~AnsweredScope()
{
    --answeredDepth;
}

bool AnsweredScope::active()
{
    return answeredDepth > 0;
}

} // namespace diagnostics
