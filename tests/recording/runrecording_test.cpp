// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "recording/midifile.h"
#include "recording/runrecording.h"
#include "tests/support/recordingoutput.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using recording::RunRecording;
using recording::Take;
using recording::TimedMessage;
using test::hex;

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

midi::MidiBytes control(int controller, int value, int channel = 0)
{
    return midi::makeMessage(static_cast<std::uint8_t>(0xB0 | channel), static_cast<std::uint8_t>(controller),
                             static_cast<std::uint8_t>(value));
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

// What the MIDI input plays during a run (its controllers, bends and pressure
// among its notes) sits at its real time, as a key does.
TEST(RunRecording, TheInputsControllersAndBendsSitAtTheirTimes)
{
    RunRecording::Clock::time_point now{};
    RunRecording recording([&now] { return now; });
    const auto start = RunRecording::Clock::time_point{} + 5s;
    now = start;
    recording.runStarted(0);
    recording.generationStarted();
    recording.generationDrawn();
    const std::vector<std::pair<std::chrono::microseconds, midi::MidiBytes>> sent = {
        {50ms, control(64, 127)},
        {50ms, on(90, 80)},
        {60ms, midi::makeMessage(0xE0, 0x00, 0x50)},
        {100ms, control(1, 32)},
        {100ms, midi::makeMessage(0xD0, 0x10)},
        {150ms, off(90, 64)},
        {160ms, control(64, 0)},
        {170ms, control(64, 127, 3)}, // another channel: not kept
        {180ms, control(7, 100)},
        {250ms, control(123, 0)},
        {260ms, control(101, 0)},
        {261ms, control(100, 0)},
        {262ms, control(6, 12)},
    };
    for (const auto& [at, message] : sent) {
        now = start + at;
        if (at == 250ms) {
            recording.generationStarted();
            recording.generationDrawn();
        }
        recording.record(message);
    }
    recording.runEnded();
    EXPECT_THAT(texts(recording.lastRun()->sent),
                testing::ElementsAre("0: C0 00", "30: B0 40 7F", "30: 90 5A 50", "36: E0 00 50", "60: B0 01 20",
                                     "60: D0 10", "90: 80 5A 40", "96: B0 40 00", "108: B0 07 64", "150: B0 7B 00",
                                     "156: B0 65 00", "157: B0 64 00", "157: B0 06 0C"));
}

// A pedal down at the press is down from the start of the take; one left
// down at the end rises at the end, so that the file holds no note for good.
TEST(RunRecording, ATakeBeginsAndEndsWithThePedalsAsTheyWere)
{
    RunRecording recording;
    recording.record(control(64, 100));
    recording.record(control(67, 127));
    recording.record(control(66, 127));
    recording.record(control(66, 0)); // up again before the press
    recording.runStarted(19);
    recording.generationStarted();
    recording.record(on(60));
    recording.record(control(66, 90));
    recording.record(off(60));
    recording.generationStarted();
    recording.runEnded();
    EXPECT_THAT(texts(recording.lastRun()->sent),
                testing::ElementsAre("0: C0 13", "0: B0 40 64", "0: B0 43 7F", "0: 90 3C 32", "0: B0 42 5A",
                                     "0: 80 3C 00", "240: B0 40 00", "240: B0 42 00", "240: B0 43 00"));

    // Raised in a run, or reset by the controller, a pedal is not raised again.
    recording.runStarted(0);
    recording.generationStarted();
    recording.record(control(64, 0));
    recording.record(control(121, 0));
    recording.runEnded();
    EXPECT_THAT(
        texts(recording.lastRun()->sent),
        testing::ElementsAre("0: C0 00", "0: B0 40 64", "0: B0 42 5A", "0: B0 43 7F", "0: B0 40 00", "0: B0 79 00"));
    recording.runStarted(0);
    recording.runEnded();
    EXPECT_THAT(texts(recording.lastRun()->sent), testing::ElementsAre("0: C0 00"));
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

// The channel events of a Standard MIDI File's one track, each with its tick.
std::vector<std::string> trackEvents(const std::vector<std::uint8_t>& file)
{
    std::vector<std::string> events;
    std::size_t at = 14 + 8; // the header chunk, then the track's own
    std::int64_t tick = 0;
    std::uint8_t status = 0;
    const auto number = [&] {
        std::int64_t value = 0;
        while (at < file.size()) {
            const std::uint8_t byte = file[at++];
            value = value << 7 | (byte & 0x7F);
            if (!(byte & 0x80))
                break;
        }
        return value;
    };
    while (at < file.size()) {
        tick += number();
        if (file[at] >= 0x80)
            status = file[at++];
        if (status == 0xFF) {
            const std::uint8_t type = file[at++];
            at += static_cast<std::size_t>(number());
            events.push_back(std::to_string(tick) + ": meta " + std::to_string(type));
            continue;
        }
        const int size = midi::dataBytesFor(status);
        midi::MidiBytes message{{status, 0, 0}, static_cast<std::uint8_t>(1 + size)};
        for (int i = 0; i < size; ++i)
            message.bytes[static_cast<std::size_t>(i) + 1] = file[at++];
        events.push_back(std::to_string(tick) + ": " + hex(message));
    }
    return events;
}

TEST(MidiFile, AFileSavedWhileThePedalIsDownEndsWithThePedalUp)
{
    RunRecording recording;
    recording.runStarted(0);
    recording.generationStarted();
    recording.record(on(60));
    recording.record(control(64, 127));
    recording.record(off(60));
    recording.record(midi::makeMessage(0xE0, 0x00, 0x60));
    recording.runEnded();
    std::string problem;
    const auto bytes = recording::midiFileBytes(*recording.lastRun(), problem);
    ASSERT_TRUE(bytes) << problem;
    const auto events = trackEvents(*bytes);
    EXPECT_THAT(events,
                testing::ElementsAre("0: meta 3", "0: meta 81", "0: C0 00", "0: 90 3C 32", "0: B0 40 7F", "0: 80 3C 00",
                                     "0: E0 00 60", "120: B0 40 00", "120: meta 47"));
}

} // namespace
