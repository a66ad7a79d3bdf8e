// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "midi/notehandover.h"
#include "tests/support/recordingoutput.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using midi::MidiBytes;
using midi::NoteHandOver;
using test::hex;

bool woken(const NoteHandOver& handOver, int timeoutMs = 0)
{
    pollfd descriptor{handOver.wakeDescriptor(), POLLIN, 0};
    return poll(&descriptor, 1, timeoutMs) == 1;
}

std::vector<MidiBytes> drained(NoteHandOver& handOver)
{
    std::vector<MidiBytes> messages;
    handOver.drain([&](const MidiBytes& message) { messages.push_back(message); });
    return messages;
}

MidiBytes on(int note)
{
    return midi::makeMessage(0x90, static_cast<std::uint8_t>(note), 100);
}
MidiBytes off(int note)
{
    return midi::makeMessage(0x80, static_cast<std::uint8_t>(note), 64);
}
MidiBytes cc(int controller, int value)
{
    return midi::makeMessage(0xB0, static_cast<std::uint8_t>(controller), static_cast<std::uint8_t>(value));
}
MidiBytes bend(int value)
{
    return midi::makeMessage(0xE0, static_cast<std::uint8_t>(value & 0x7F), static_cast<std::uint8_t>(value >> 7));
}

TEST(NoteHandOver, WakesTheReaderOnceAndHandsOverInOrder)
{
    NoteHandOver handOver;
    ASSERT_GE(handOver.wakeDescriptor(), 0);
    EXPECT_FALSE(woken(handOver));
    handOver.push(on(60));
    handOver.push(cc(64, 127));
    handOver.push(on(64));
    handOver.push(off(60));
    EXPECT_TRUE(woken(handOver));
    EXPECT_EQ(hex(drained(handOver)), (std::vector<std::string>{"90 3C 64", "B0 40 7F", "90 40 64", "80 3C 40"}));
    EXPECT_FALSE(woken(handOver)) << "nothing waits after a drain";
    EXPECT_TRUE(drained(handOver).empty());
    handOver.push(off(64));
    EXPECT_TRUE(woken(handOver));
    EXPECT_EQ(hex(drained(handOver)), std::vector<std::string>{"80 40 40"});
    EXPECT_EQ(handOver.dropped(), 0u);
}

// What comes out of messages pushed while the reader looks away.
struct MergeCase {
    std::string name;
    std::vector<MidiBytes> pushed;
    std::vector<std::string> handedOver;
};

void PrintTo(const MergeCase& c, std::ostream* os)
{
    *os << c.name;
}

class Merging : public ::testing::TestWithParam<MergeCase> {};

TEST_P(Merging, KeepsTheNewestWaitingValueOfEachKindAndEverythingElse)
{
    NoteHandOver handOver;
    for (const auto& message : GetParam().pushed)
        handOver.push(message);
    EXPECT_EQ(hex(drained(handOver)), GetParam().handedOver);
    EXPECT_EQ(handOver.dropped(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Merging,
    ::testing::Values(
        MergeCase{"AWheelKeepsItsNewestValue", {cc(1, 10), cc(1, 20), cc(1, 30)}, {"B0 01 1E"}},
        MergeCase{"EachKindHasAPlaceOfItsOwn",
                  {cc(1, 1), cc(7, 2), bend(100), midi::makeMessage(0xD0, 3), cc(10, 4), cc(11, 5),
                   midi::makeMessage(0xC0, 6), cc(1, 7), cc(7, 8), bend(9000), midi::makeMessage(0xD0, 9), cc(10, 10),
                   cc(11, 11), midi::makeMessage(0xC0, 12)},
                  {"B0 01 07", "B0 07 08", "E0 28 46", "D0 09", "B0 0A 0A", "B0 0B 0B", "C0 0C"}},
        // The newest value is played where the first one waited, the notes
        // about it in their order.
        MergeCase{"NotesKeepTheirOrderAroundAValue",
                  {on(60), bend(8192), on(64), bend(9000), off(60), bend(10000)},
                  {"90 3C 64", "E0 10 4E", "90 40 64", "80 3C 40"}},
        MergeCase{"APedalKeepsItsNewestValueOnTheSameSide",
                  {cc(64, 127), cc(64, 100), cc(64, 64), cc(66, 0), cc(66, 10), cc(67, 70), cc(67, 127)},
                  {"B0 40 40", "B0 42 0A", "B0 43 7F"}},
        MergeCase{"NoPressOrReleaseOfAPedalIsLost",
                  {cc(64, 127), cc(64, 0), cc(64, 127), cc(64, 20), cc(64, 0), cc(66, 100), cc(66, 0)},
                  {"B0 40 7F", "B0 40 00", "B0 40 7F", "B0 40 00", "B0 42 64", "B0 42 00"}},
        MergeCase{"AValueDoesNotOvertakeAResetOfTheControllers",
                  {cc(1, 50), cc(121, 0), cc(1, 60), bend(0), cc(123, 0), bend(1)},
                  {"B0 01 32", "B0 79 00", "B0 01 3C", "E0 00 00", "B0 7B 00", "E0 01 00"}},
        MergeCase{"AChannelModeMessageTwiceWithNothingBetween",
                  {cc(123, 0), cc(120, 0), cc(123, 0), cc(121, 0), cc(121, 0)},
                  {"B0 7B 00", "B0 78 00", "B0 79 00"}},
        MergeCase{"AChannelModeMessageAfterANoteIsKept",
                  {cc(123, 0), on(60), cc(123, 0), cc(64, 127), cc(121, 0), cc(1, 3), cc(121, 0)},
                  {"B0 7B 00", "90 3C 64", "B0 7B 00", "B0 40 7F", "B0 79 00", "B0 01 03", "B0 79 00"}},
        MergeCase{"ADataEntrySliderKeepsItsNewestValue",
                  {cc(101, 0), cc(100, 0), cc(6, 2), cc(6, 7), cc(6, 12)},
                  {"B0 65 00", "B0 64 00", "B0 06 0C"}},
        // Each data entry goes to the parameter selected before it.
        MergeCase{"RegisteredParametersKeepTheirOrder",
                  {cc(101, 0), cc(100, 0), cc(6, 12), cc(38, 0), cc(101, 0), cc(100, 1), cc(6, 70), cc(38, 5)},
                  {"B0 65 00", "B0 64 00", "B0 06 0C", "B0 26 00", "B0 65 00", "B0 64 01", "B0 06 46", "B0 26 05"}},
        MergeCase{"NoteOffsAreNeverMerged",
                  {on(60), off(60), on(60), off(60)},
                  {"90 3C 64", "80 3C 40", "90 3C 64", "80 3C 40"}}),
    [](const auto& info) { return info.param.name; });

TEST(NoteHandOver, AValueTakenByTheReaderIsNotReplaced)
{
    NoteHandOver handOver;
    handOver.push(cc(7, 10));
    EXPECT_EQ(hex(drained(handOver)), std::vector<std::string>{"B0 07 0A"});
    handOver.push(cc(7, 20));
    handOver.push(cc(7, 30));
    EXPECT_EQ(hex(drained(handOver)), std::vector<std::string>{"B0 07 1E"});
    EXPECT_EQ(handOver.merged(), 1u);
}

// A wheel turned fast while the reader looks away: however many values come,
// each kind waits in one place, the ring does not fill and the note played
// meanwhile is not dropped.
TEST(NoteHandOver, AFloodOfControllersNeitherFillsTheRingNorDropsANote)
{
    NoteHandOver handOver;
    handOver.push(on(60));
    for (int i = 0; i < 100000; ++i) {
        handOver.push(cc(1, i % 128));
        handOver.push(bend(i % 16384));
        handOver.push(cc(11, (i * 7) % 128));
    }
    handOver.push(off(60));
    EXPECT_EQ(handOver.dropped(), 0u);
    EXPECT_EQ(handOver.merged(), 3u * 100000 - 3);
    EXPECT_EQ(hex(drained(handOver)),
              (std::vector<std::string>{"90 3C 64", "B0 01 1F", "E0 1F 0D", "B0 0B 59", "80 3C 40"}));
}

TEST(NoteHandOver, AFullRingDropsNoteOnsButKeepsEveryOwedNoteOff)
{
    NoteHandOver handOver;
    // Far more note-ons than fit, every note sounding, and nothing read.
    for (int i = 0; i < 3000; ++i)
        handOver.push(on(i % 128));
    const std::size_t room = NoteHandOver::Capacity - NoteHandOver::Reserve;
    EXPECT_EQ(handOver.dropped(), 3000u - room);
    for (int note = 0; note < 128; ++note)
        handOver.push(off(note));
    handOver.push(off(5)); // owes nothing more: dropped while the ring is this full
    EXPECT_EQ(handOver.dropped(), 3001u - room);

    const auto messages = drained(handOver);
    ASSERT_EQ(messages.size(), room + 128);
    std::array<bool, 128> sounding{};
    for (const auto& message : messages)
        sounding[message.data1()] = message.status() == 0x90;
    for (int note = 0; note < 128; ++note)
        EXPECT_FALSE(sounding[static_cast<std::size_t>(note)]) << "note " << note << " is left sounding";

    // Emptied, the ring takes notes again.
    handOver.push(on(70));
    EXPECT_EQ(hex(drained(handOver)), std::vector<std::string>{"90 46 64"});
}

// The ring full of notes: a pedal press is dropped like a note-on, but the
// release of a pedal whose press went in, and every channel-mode message,
// still find their places; a value waits beside the ring and comes where it
// was sent, between the messages before and after it.
TEST(NoteHandOver, AFullRingKeepsPedalReleasesChannelModeMessagesAndTheNewestValues)
{
    NoteHandOver handOver;
    handOver.push(cc(64, 127));
    handOver.push(cc(7, 100));
    const std::size_t room = NoteHandOver::Capacity - NoteHandOver::Reserve;
    for (std::size_t i = 0; handOver.dropped() == 0; ++i)
        handOver.push(on(static_cast<int>(i % 128)));
    ASSERT_EQ(handOver.dropped(), 1u);
    handOver.push(cc(66, 127)); // a press: dropped
    EXPECT_EQ(handOver.dropped(), 2u);
    handOver.push(cc(7, 30)); // takes the waiting volume's place, in the ring
    handOver.push(cc(7, 40));
    handOver.push(cc(123, 0));
    handOver.push(cc(10, 20)); // no place: waits beside the ring
    handOver.push(cc(64, 0)); // the release of the press that went in
    handOver.push(cc(120, 0));
    handOver.push(cc(120, 0)); // nothing between: one does for both
    for (int i = 0; i < 1000; ++i)
        handOver.push(cc(121, 0)); // after the first, each does what the one waiting does
    handOver.push(off(3));
    handOver.push(bend(5));
    handOver.push(bend(6));
    EXPECT_EQ(handOver.dropped(), 2u);
    EXPECT_EQ(handOver.merged(), 2u + 1 + 999 + 1);

    const auto messages = hex(drained(handOver));
    ASSERT_EQ(messages.size(), room + 7);
    EXPECT_EQ(messages[0], "B0 40 7F");
    EXPECT_EQ(messages[1], "B0 07 28");
    EXPECT_EQ(messages[2], "90 00 64");
    EXPECT_EQ(
        (std::vector<std::string>(messages.end() - 7, messages.end())),
        (std::vector<std::string>{"B0 7B 00", "B0 0A 14", "B0 40 00", "B0 78 00", "B0 79 00", "80 03 40", "E0 06 00"}));
}

// Set aside while the ring is full, the registered-parameter messages keep
// their order, and a data entry never reaches a parameter other than its own.
TEST(NoteHandOver, RegisteredParametersSetAsideKeepTheirOrder)
{
    NoteHandOver handOver;
    for (std::size_t i = 0; handOver.dropped() == 0; ++i)
        handOver.push(on(static_cast<int>(i % 128)));
    handOver.push(cc(101, 0));
    handOver.push(cc(100, 0));
    handOver.push(cc(6, 5)); // for parameter 0, 0
    handOver.push(cc(101, 1)); // the data entry before it is now for no parameter selected
    handOver.push(cc(100, 2));
    handOver.push(cc(6, 9));
    const auto messages = hex(drained(handOver));
    EXPECT_EQ((std::vector<std::string>(messages.end() - 3, messages.end())),
              (std::vector<std::string>{"B0 65 01", "B0 64 02", "B0 06 09"}));

    // Once they are handed over, the next ones go into the ring again.
    handOver.push(cc(6, 10));
    handOver.push(cc(38, 1));
    EXPECT_EQ(hex(drained(handOver)), (std::vector<std::string>{"B0 06 0A", "B0 26 01"}));
}

// A second Reset All Controllers with only values set aside since the one
// waiting does that one's work, and resets those values: they came before it.
TEST(NoteHandOver, AResetOfTheControllersTakesTheValuesSetAsideBeforeIt)
{
    NoteHandOver handOver;
    for (std::size_t i = 0; handOver.dropped() == 0; ++i)
        handOver.push(on(static_cast<int>(i % 128)));
    handOver.push(cc(121, 0));
    handOver.push(cc(1, 9));
    handOver.push(cc(11, 5));
    handOver.push(cc(7, 80)); // the volume is not reset
    handOver.push(cc(121, 0));
    const auto messages = hex(drained(handOver));
    ASSERT_EQ(messages.size(), NoteHandOver::Capacity - NoteHandOver::Reserve + 2);
    EXPECT_EQ((std::vector<std::string>(messages.end() - 2, messages.end())),
              (std::vector<std::string>{"B0 79 00", "B0 07 50"}));
}

TEST(NoteHandOver, ReleaseEndsWhatWasPlayed)
{
    NoteHandOver handOver;
    handOver.push(on(10));
    handOver.push(on(100));
    handOver.push(on(50));
    handOver.push(off(50));
    drained(handOver);
    handOver.push(off(10)); // not read yet: release still owes note 10 its end
    std::vector<MidiBytes> ends;
    handOver.release([&](const MidiBytes& message) { ends.push_back(message); });
    EXPECT_EQ(hex(ends), (std::vector<std::string>{"80 0A 40", "80 64 40"}));
    ends.clear();
    handOver.release([&](const MidiBytes& message) { ends.push_back(message); });
    EXPECT_TRUE(ends.empty());

    // All Notes Off played ends them too.
    handOver.push(on(20));
    handOver.push(cc(123, 0));
    drained(handOver);
    handOver.release([&](const MidiBytes& message) { ends.push_back(message); });
    EXPECT_TRUE(ends.empty());
}

// What the reader has been handed, kind by kind.
struct Heard {
    std::array<bool, 128> sounding{};
    std::map<std::uint32_t, std::uint32_t> values; // status and controller -> message
    std::size_t count = 0;

    void take(const MidiBytes& message)
    {
        ++count;
        const int kind = message.status() & 0xF0;
        if (kind == 0x80 || kind == 0x90)
            sounding[message.data1()] = kind == 0x90;
        else if (kind == 0xB0)
            values[0xB0u | std::uint32_t{message.data1()} << 8] = message.packed();
        else
            values[static_cast<std::uint32_t>(kind)] = message.packed();
    }
};

// A writer floods the ring from its own thread with notes, pedals, wheels,
// bends, registered parameters and channel-mode messages, while the reader
// drains it whenever it is woken, slowly: notes are lost, none is left
// sounding, no pedal is left down that was released last, and every kind
// ends at the newest value sent.
TEST(NoteHandOver, AMixedFloodFromAnotherThreadEndsWithTheNewestOfEverything)
{
    NoteHandOver handOver;
    constexpr int Pushes = 300000;
    std::atomic<bool> done{false};
    std::map<std::uint32_t, std::uint32_t> sent;
    std::thread writer([&] {
        std::mt19937 random(11);
        const std::array<int, 11> controllers = {1, 7, 10, 11, 64, 66, 67, 100, 101, 6, 38};
        for (int i = 0; i < Pushes; ++i) {
            MidiBytes message;
            switch (random() % 8) {
            case 0:
            case 1:
                message = on(static_cast<int>(random() % 128));
                break;
            case 2:
                message = off(static_cast<int>(random() % 128));
                break;
            case 3:
            case 4:
                message = cc(controllers[random() % controllers.size()], static_cast<int>(random() % 128));
                break;
            case 5:
                message = bend(static_cast<int>(random() % 16384));
                break;
            case 6:
                message = random() % 2 ? midi::makeMessage(0xD0, static_cast<std::uint8_t>(random() % 128))
                                       : midi::makeMessage(0xC0, static_cast<std::uint8_t>(random() % 104));
                break;
            default:
                message = cc(random() % 3 == 0 ? 120 : 123, 0);
                break;
            }
            handOver.push(message);
            const int kind = message.status() & 0xF0;
            if (kind == 0xB0 && message.data1() < 120)
                sent[0xB0u | std::uint32_t{message.data1()} << 8] = message.packed();
            else if (kind != 0x80 && kind != 0x90 && kind != 0xB0)
                sent[static_cast<std::uint32_t>(kind)] = message.packed();
        }
        for (int note = 0; note < 128; ++note)
            handOver.push(off(note));
        done = true;
    });

    Heard heard;
    const auto play = [&](const MidiBytes& message) {
        heard.take(message);
    };
    while (!done.load()) {
        if (woken(handOver, 100)) {
            handOver.drain(play);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    writer.join();
    handOver.drain(play);

    EXPECT_GT(handOver.dropped(), 0u) << "the flood should have filled the ring";
    EXPECT_GT(handOver.merged(), 0u);
    EXPECT_EQ(heard.count + handOver.dropped() + handOver.merged(), static_cast<std::size_t>(Pushes + 128));
    for (int note = 0; note < 128; ++note)
        EXPECT_FALSE(heard.sounding[static_cast<std::size_t>(note)]) << "note " << note << " is left sounding";
    for (const auto& [kind, message] : sent) {
        const bool pedal = (kind >> 8) == 64 || (kind >> 8) == 66 || (kind >> 8) == 67;
        const bool pressed = pedal && midi::isDown(static_cast<std::uint8_t>(message >> 16));
        // A press may be dropped like a note-on, and a data entry set aside
        // when the next parameter is selected; a value never is.
        const bool dataEntry = kind == (0xB0u | 6u << 8) || kind == (0xB0u | 38u << 8);
        if (pressed || dataEntry)
            continue;
        if (pedal) {
            ASSERT_TRUE(heard.values.count(kind));
            EXPECT_FALSE(midi::isDown(static_cast<std::uint8_t>(heard.values[kind] >> 16)))
                << "pedal " << (kind >> 8) << " is left down";
        } else {
            EXPECT_EQ(heard.values[kind], message) << "kind " << std::hex << kind;
        }
    }
    EXPECT_FALSE(woken(handOver));
}

} // namespace
