// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "diagnostics/logger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using diagnostics::Level;
using diagnostics::Library;
using diagnostics::Logger;

// A logger of the test's own whose lines are kept.
class Lines : public ::testing::Test {
protected:
    // The sink can be called from a thread other than the test's, so lines is touched only under
    // the mutex.
    void SetUp() override
    {
        logger.setSink([this](const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
        });
    }
    // Flushes before locking: the sink needs the same mutex, so waiting for it with the lock held
    // could never end. The result is a copy of all lines since the test began, not just the new
    // ones.
    std::vector<std::string> said()
    {
        logger.flush();
        std::lock_guard lock(mutex);
        return lines;
    }

    Logger logger;
    std::mutex mutex;
    std::vector<std::string> lines;
};

TEST_F(Lines, ALibrarysPanicsAndErrorsAreSaidOnceEachInTheProgramsWords)
{
    struct Case {
        Library library;
        Level level;
        const char* text;
    };
    // The first two differ only in the trailing newline, which is trimmed before texts are
    // compared, so they count as one. Warnings, infos and debug lines are not said, and the second
    // panic is a repeat: eight calls give three lines.
    const Case cases[] = {
        {Library::FluidSynth, Level::Error, "Failed to load SoundFont \"x\"\n"},
        {Library::FluidSynth, Level::Error, "Failed to load SoundFont \"x\""},
        {Library::FluidSynth, Level::Warning, "Ringbuffer full"},
        {Library::PipeWire, Level::Panic, "out of memory"},
        {Library::FluidSynth, Level::Info, "info"},
        {Library::FluidSynth, Level::Debug, "debug"},
        {Library::RtMidi, Level::Error, "  MidiOutAlsa::sendMessage: error  "},
        {Library::PipeWire, Level::Panic, "out of memory"},
    };
    for (const Case& c : cases)
        logger.library(c.library, c.level, c.text);
    EXPECT_EQ(said(),
              (std::vector<std::string>{
                  "zandrel: FluidSynth reports an error: Failed to load SoundFont \"x\"",
                  "zandrel: PipeWire reports a fatal error: out of memory",
                  "zandrel: RtMidi reports an error: MidiOutAlsa::sendMessage: error",
              }));
}

TEST_F(Lines, AFailureTheProgramAnswersItselfIsNotSaidTwice)
{
    {
        // The silence belongs to this thread and ends with the block.
        const diagnostics::AnsweredScope answered;
        logger.library(Library::FluidSynth, Level::Error, "Not a SoundFont file");
        // Only on the thread that is answering.
        std::thread other([&] { logger.library(Library::FluidSynth, Level::Error, "elsewhere"); });
        // Joined inside the block, so the other thread's error is certain to arrive while this
        // thread is still answering.
        other.join();
    }
    logger.library(Library::FluidSynth, Level::Error, "after");
    EXPECT_EQ(said(),
              (std::vector<std::string>{"zandrel: FluidSynth reports an error: elsewhere",
                                        "zandrel: FluidSynth reports an error: after"}));
}

// The second call is a repeat and is dropped; forget clears what was said, so the third is said
// again, which makes two equal lines.
TEST_F(Lines, TheProgramsOwnLinesAreSaidOnceUntilForgotten)
{
    logger.sayOnce("the soundfont a.sf2 is not a General MIDI one");
    logger.sayOnce("the soundfont a.sf2 is not a General MIDI one");
    logger.forget();
    logger.sayOnce("the soundfont a.sf2 is not a General MIDI one");
    EXPECT_EQ(said(), (std::vector<std::string>(2, "zandrel: the soundfont a.sf2 is not a General MIDI one")));
}

// A notice raised on another thread, as a real-time thread raises it, is
// said by the logger's thread, once for each time it is found raised.
TEST_F(Lines, ANoticeIsSaidByTheLoggersThread)
{
    // Written by the callback and read by the test, hence atomic. Its initial value, the id of no
    // thread, shows below that the callback did run.
    std::atomic<std::thread::id> sayer{};
    int raised = 0;
    diagnostics::Notice notice(logger, [&] {
        sayer.store(std::this_thread::get_id());
        // The rising number makes each line a new text; otherwise sayOnce would drop the second
        // one.
        logger.sayOnce("the audio output (PipeWire) went away " + std::to_string(++raised));
    });
    std::thread audio([&] { notice.raise(); });
    audio.join();
    // The first notice is flushed out before the second is raised, so the two can't be taken for
    // one.
    EXPECT_EQ(said(), std::vector<std::string>{"zandrel: the audio output (PipeWire) went away 1"});
    EXPECT_NE(sayer.load(), std::this_thread::get_id());
    EXPECT_NE(sayer.load(), std::thread::id{});
    notice.raise();
    EXPECT_EQ(said().size(), 2u);
}

// The second failure has a different text and is still not said: the limit is one line per
// LaterFailure, not per text. The library's trailing newline is cut before the consequence is
// appended.
TEST_F(Lines, ALaterFailureIsSaidOnceWithTheLibrarysWords)
{
    diagnostics::LaterFailure failure(logger, "the system MIDI port (ALSA)", "what it sends may be lost");
    EXPECT_FALSE(failure.hasFailed());
    std::thread midi([&] {
        failure.failed("MidiOutAlsa::sendMessage: error sending MIDI message to port.\n");
        failure.failed("a second failure");
    });
    midi.join();
    EXPECT_TRUE(failure.hasFailed());
    EXPECT_EQ(said(),
              std::vector<std::string>{"zandrel: the system MIDI port (ALSA) failed: MidiOutAlsa::sendMessage: "
                                       "error sending MIDI message to port.; what it sends may be lost"});
}

// A flood from a library never grows the logger nor holds the thread that
// floods: while the logger's thread is busy, what finds no free slot is
// dropped and counted.
TEST_F(Lines, AFloodIsDroppedNotKept)
{
    std::atomic<bool> busy{false}, go{false};
    // Keeps the logger's thread inside this callback until go is set, so nothing empties a slot
    // meanwhile.
    diagnostics::Notice hold(logger, [&] {
        busy.store(true);
        while (!go.load())
            std::this_thread::yield();
    });
    hold.raise();
    // Flooding before the thread is held would let it free some slots, and the exact count of
    // dropped lines below would not hold.
    while (!busy.load())
        std::this_thread::yield();
    for (int i = 0; i < 1000; ++i)
        logger.library(Library::FluidSynth, Level::Error, "error " + std::to_string(i));
    EXPECT_EQ(logger.dropped(), 1000u - Logger::Slots);
    // Has to come before said(), whose flush waits for the thread held above.
    go.store(true);
    const auto lines = said();
    ASSERT_EQ(lines.size(), Logger::Slots);
    // The lines kept are the earliest, in order: "error 0" up to "error Slots - 1". Later ones
    // don't push them out.
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i], "zandrel: FluidSynth reports an error: error " + std::to_string(i));
}

TEST(ProcessLogger, IsQuietUnlessDebugIsAsked)
{
    // The variable is read once, when the process's logger is made.
    const char* asked = std::getenv(diagnostics::DebugVariable);
    // Unset, empty and "0" all mean no debug, while "1" turns it on. The null test comes first
    // because getenv returns null for an unset variable. The expected value is taken from the
    // environment as it stands, since setting the variable here could come too late.
    EXPECT_EQ(diagnostics::logger().debug(), asked && *asked && std::string(asked) != "0");
    EXPECT_EQ(&diagnostics::logger(), &diagnostics::logger());
}

} // namespace
