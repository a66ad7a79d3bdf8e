// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "midifile.h"
#include "recordingoutput.h"
#include "runrecording.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using recording::RunRecording;
using recording::Take;
using recording::TimedMessage;
using testing_support::hex;

namespace {

using namespace std::chrono_literals;

midi::MidiBytes on(int note, int velocity = 50)
{
    return midi::makeMessage(0x90, static_cast<std::uint8_t>(note), static_cast<std::uint8_t>(velocity));
}
midi::MidiBytes off(int note, int velocity = 0)
{
    return midi::makeMessage(0x80, static_cast<std::uint8_t>(note), static_cast<std::uint8_t>(velocity));
}
midi::MidiBytes program(int number)
{
    return midi::makeMessage(0xC0, static_cast<std::uint8_t>(number));
}

std::vector<std::string> texts(const std::vector<TimedMessage>& events)
{
    std::vector<std::string> out;
    out.reserve(events.size());
    for (const auto& [tick, message] : events)
        out.push_back(std::to_string(tick) + ": " + hex(message));
    return out;
}

// What the window and the port tell the recording, one step at a time, each
// at a moment of the test's clock.
enum class Step { Generation, Drawn, Send };
struct Happening {
    Step step;
    std::chrono::microseconds at;
    midi::MidiBytes message{};
};

TEST(RunRecording, ChordsSitOnTheirGenerationAndEverythingElseAtItsTimeWithinItsStep)
{
    RunRecording::Clock::time_point now{};
    RunRecording recording([&now] { return now; });
    const auto start = RunRecording::Clock::time_point{} + 5s;
    now = start;
    recording.record(on(60)); // before any run: not kept
    recording.runStarted(11);

    const std::vector<Happening> happenings = {
        {Step::Generation, 0us},
        {Step::Send, 300us, on(35)}, // the chord, however long its drawing takes
        {Step::Send, 2500us, on(40)},
        {Step::Drawn, 2600us},
        {Step::Send, 50ms, on(37)}, // a key, 50 ms after the press: 30 ticks
        {Step::Send, 50833us, midi::makeMessage(0x91, 37, 50)}, // another channel: not kept
        {Step::Send, 50900us, midi::MidiBytes{{0xF8, 0, 0}, 1}}, // a system message: not kept
        {Step::Send, 199999us, program(19)}, // rounds to tick 120, still in step 1: 119
        {Step::Generation, 200ms},
        {Step::Send, 200ms, on(35)},
        {Step::Drawn, 201ms},
        {Step::Send, 250ms, on(37, 0)}, // 30 ticks into step 2
        {Step::Generation, 300ms}, // the run ahead of its pace
        {Step::Drawn, 301ms},
        {Step::Send, 310ms, off(37)}, // tick 186 lies before step 3: its first tick
        {Step::Generation, 900ms}, // and then behind it
        {Step::Drawn, 901ms},
        {Step::Send, 1500ms, on(81)}, // tick 900 lies past step 4: its last tick
    };
    for (const auto& h : happenings) {
        now = start + h.at;
        switch (h.step) {
        case Step::Generation:
            recording.generationStarted();
            break;
        case Step::Drawn:
            recording.generationDrawn();
            break;
        case Step::Send:
            recording.record(h.message);
            break;
        }
    }
    EXPECT_TRUE(recording.recording());
    EXPECT_FALSE(recording.lastRun()) << "no run has ended yet";
    recording.runEnded();
    recording.record(on(50)); // after the run: not kept

    ASSERT_TRUE(recording.lastRun());
    const Take& take = *recording.lastRun();
    EXPECT_FALSE(recording.recording());
    EXPECT_EQ(take.generationSteps, 4);
    EXPECT_EQ(take.endTick, 480);
    EXPECT_THAT(texts(take.sent),
                testing::ElementsAre("0: C0 0B", "0: 90 23 32", "0: 90 28 32", "30: 90 25 32", "119: C0 13",
                                     "120: 90 23 32", "150: 90 25 00", "240: 80 25 00", "479: 90 51 32"));

    // The next run replaces it, from its own press.
    now += 10s;
    recording.runStarted(0);
    recording.generationStarted();
    recording.runEnded();
    EXPECT_THAT(texts(recording.lastRun()->sent), testing::ElementsAre("0: C0 00"));
    EXPECT_EQ(recording.lastRun()->endTick, 120);
}

TEST(RunRecording, ThePortFeedsItThroughItsOutput)
{
    RunRecording recording;
    midi::MidiPort port;
    port.addOutput(std::make_unique<recording::RunRecordingOutput>(recording));
    recording.runStarted(0);
    recording.generationStarted();
    // A program change as the instrument list sends it: the status, then the
    // program under running status, then a lone note-on status.
    port.shortMessage(0xC0);
    port.shortMessage(0x05);
    port.shortMessage(0x90);
    recording.runEnded();
    EXPECT_THAT(texts(recording.lastRun()->sent),
                testing::ElementsAre("0: C0 00", "0: C0 00", "0: C0 05", "0: 90 00 00"));
}

struct NoteEndCase {
    const char* what;
    std::vector<TimedMessage> sent;
    std::int64_t end;
    std::vector<std::string> expected;
};

TEST(RunRecording, EveryNoteEndsOnce)
{
    const std::vector<NoteEndCase> cases = {
        {"a note struck again ends where it is struck again",
         {{0, on(40)}, {120, on(40, 70)}},
         240,
         {"0: 90 28 32", "120: 80 28 00", "120: 90 28 46", "240: 80 28 00"}},
        {"a note-off ends a note with its own velocity, a note-on at velocity 0 as a note-off",
         {{0, on(40)}, {0, on(45)}, {30, off(40, 64)}, {60, on(45, 0)}},
         120,
         {"0: 90 28 32", "0: 90 2D 32", "30: 80 28 40", "60: 80 2D 00"}},
        {"what ends nothing is left out: the note 0 after a program change, Quiet's other keys, a second note-off",
         {{0, program(0)},
          {0, on(50)},
          {10, program(12)},
          {10, on(0, 0)},
          {20, off(49)},
          {20, off(50)},
          {21, off(50)},
          {21, off(51)}},
         120,
         {"0: C0 00", "0: 90 32 32", "10: C0 0C", "20: 80 32 00"}},
        {"at the end every note still sounding ends, lowest first",
         {{0, on(81)}, {0, on(35)}, {119, on(60)}},
         120,
         {"0: 90 51 32", "0: 90 23 32", "119: 90 3C 32", "120: 80 23 00", "120: 80 3C 00", "120: 80 51 00"}},
        {"messages come out in time order, those of one tick in the order they were sent",
         {{0, program(3)}, {130, on(37)}, {120, on(35)}, {120, on(36)}},
         240,
         {"0: C0 03", "120: 90 23 32", "120: 90 24 32", "130: 90 25 32", "240: 80 23 00", "240: 80 24 00",
          "240: 80 25 00"}},
    };
    for (const auto& c : cases) {
        Take take;
        take.sent = c.sent;
        take.endTick = c.end;
        EXPECT_EQ(texts(recording::fileEvents(take)), c.expected) << c.what;
    }
}

} // namespace
