// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "synth/messagering.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

using synth::MessageRing;
using synth::SynthCommand;
using Pushed = MessageRing::Pushed;

// Messages with a single data byte leave data2 at 0, so they compare equal however they were
// written in a case.
SynthCommand message(std::uint8_t status, std::uint8_t data1, std::uint8_t data2 = 0)
{
    return SynthCommand::play(midi::makeMessage(status, data1, data2));
}

// The channel is or-ed into the low four bits of the status, so it has to be 0 to 15: channel 3
// gives 0x93. The velocity must not be 0, as the ring takes such a note-on for a note-off.
SynthCommand noteOn(int channel, int key)
{
    return message(static_cast<std::uint8_t>(0x90 | channel), static_cast<std::uint8_t>(key), 100);
}

SynthCommand noteOff(int channel, int key)
{
    return message(static_cast<std::uint8_t>(0x80 | channel), static_cast<std::uint8_t>(key));
}

SynthCommand control(int channel, int controller, int value)
{
    return message(static_cast<std::uint8_t>(0xB0 | channel), static_cast<std::uint8_t>(controller),
                   static_cast<std::uint8_t>(value));
}

// Note-ons on every channel and key in turn, as many as asked: each a note
// that then sounds, so that its note-off is owed.
std::vector<SynthCommand> starts(int count)
{
    std::vector<SynthCommand> made;
    made.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        made.push_back(noteOn((i / 128) % 16, i % 128));
    return made;
}

// The note-offs for starts(), index by index: ends(n) ends the first n notes that starts() struck.
// Index 257, for one, is channel 2, key 1 in both.
std::vector<SynthCommand> ends(int count)
{
    std::vector<SynthCommand> made;
    made.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        made.push_back(noteOff((i / 128) % 16, i % 128));
    return made;
}

// The handler accepts every command, so the drain is never stopped early and what is kept aside
// comes out too.
std::vector<SynthCommand> drainAll(MessageRing& ring)
{
    std::vector<SynthCommand> drained;
    ring.drain([&](const SynthCommand& command) {
        drained.push_back(command);
        return true;
    });
    return drained;
}

// What a case does to the ring: pushes commands (each answering `pushed`),
// or drains it and finds `drained` (compared whole when `whole`, else by its
// last few).
struct Step {
    std::vector<SynthCommand> commands;
    // The answer that every command of the step must give; commands with different answers need
    // steps of their own.
    Pushed pushed = Pushed::Queued;
    bool drain = false;
    // Held against the end of what was drained, as many commands as are listed here. Left empty,
    // only the count is checked.
    std::vector<SynthCommand> drained{};
    std::size_t drainedCount = 0;
};

Step push(std::vector<SynthCommand> commands, Pushed pushed = Pushed::Queued)
{
    return {std::move(commands), pushed};
}

// A drain that finds count commands, the last of them `last`.
Step drain(std::size_t count, std::vector<SynthCommand> last = {})
{
    Step step;
    step.drain = true;
    step.drainedCount = count;
    step.drained = std::move(last);
    return step;
}

struct RingCase {
    std::string name;
    std::vector<Step> steps;
};

void PrintTo(const RingCase& ringCase, std::ostream* out)
{
    *out << ringCase.name;
}

// What an empty ring takes before it drops a start. The Reserve places beyond that are still open
// to ends such as note-offs and pedal releases.
constexpr int Starts = static_cast<int>(MessageRing::Capacity - MessageRing::Reserve);
constexpr int Reserve = static_cast<int>(MessageRing::Reserve);

// The controller at value 0 on channels 0 to 15 in order, which is how a reset that was kept aside
// comes out.
std::vector<SynthCommand> allChannels(int controller)
{
    std::vector<SynthCommand> made;
    made.reserve(16);
    for (int channel = 0; channel < 16; ++channel)
        made.push_back(control(channel, controller, 0));
    return made;
}

// The cases lean on the sizes. Filling the reserve with ends(Reserve) ends the first notes of
// starts(), and channel 2, keys 1 and 2 (indices 257 and 258) must still sound after it to be kept
// aside, so Reserve may not exceed 257. Where all the notes must go on sounding, the reserve is
// filled with pedal releases instead. What is kept aside comes out in an order of its own, not as
// sent: note-off (2, 2) is pushed after two pedal releases and drained before them, and pedal
// value 10 comes out as 0.
const std::vector<RingCase> RingCases = {
    {"EveryKindInTheOrderSent",
     {push({noteOn(0, 60), control(0, 64, 127), message(0xC0, 19), SynthCommand::setLevel(0.5), message(0xE0, 0, 80),
            message(0xD0, 30), noteOff(0, 60), control(0, 64, 0), control(0, 123, 0)}),
      drain(9,
            {noteOn(0, 60), control(0, 64, 127), message(0xC0, 19), SynthCommand::setLevel(0.5), message(0xE0, 0, 80),
             message(0xD0, 30), noteOff(0, 60), control(0, 64, 0), control(0, 123, 0)})}},
    {"ANoteOffForASilentNoteGoesNowhere",
     {push({noteOff(0, 61)}, Pushed::Ended), push({noteOn(0, 61), noteOff(0, 61)}),
      push({noteOff(0, 61)}, Pushed::Ended), drain(2, {noteOn(0, 61), noteOff(0, 61)})}},
    {"ANoteOnAtVelocityZeroIsANoteOff",
     {push({noteOn(3, 40), message(0x93, 40, 0)}), push({message(0x93, 40, 0)}, Pushed::Ended), drain(2)}},
    {"AllNotesOffEndsTheChannelsNotes",
     {push({noteOn(2, 50), noteOn(2, 52), noteOn(3, 50), control(2, 123, 0)}), push({noteOff(2, 50)}, Pushed::Ended),
      push({noteOff(3, 50)}), drain(5, {noteOff(3, 50)})}},
    {"StartsAreDroppedWithinTheReserve",
     {push(starts(Starts)), push({noteOn(15, 127), control(0, 7, 100), message(0xC0, 5)}, Pushed::Dropped),
      push({SynthCommand::setLevel(0.25)}, Pushed::KeptAside), drain(Starts + 1, {SynthCommand::setLevel(0.25)}),
      push({noteOn(15, 127)}), drain(1, {noteOn(15, 127)})}},
    {"EndsTakeTheReserve", {push(starts(Starts)), push(ends(Reserve)), drain(Starts + Reserve, ends(Reserve))}},
    {"EndsBeyondTheReserveAreKeptAsideAndComeLast",
     {push(starts(Starts)), push(ends(Reserve)), push({noteOn(0, 0)}, Pushed::Dropped),
      push({noteOff(2, 1), control(1, 64, 0), control(4, 66, 10)}, Pushed::KeptAside),
      push({noteOn(5, 5)}, Pushed::Dropped), push({noteOff(2, 2)}, Pushed::KeptAside),
      drain(Starts + Reserve + 4, {noteOff(2, 1), noteOff(2, 2), control(1, 64, 0), control(4, 66, 0)}),
      push({noteOn(5, 5)}), drain(1, {noteOn(5, 5)})}},
    {"AResetKeptAsideEndsEverySoundAndController",
     {push(starts(Starts)), push(std::vector<SynthCommand>(Reserve, control(0, 64, 0))),
      push({message(0xFF, 0)}, Pushed::KeptAside), push({noteOff(0, 1)}, Pushed::Ended), drain(Starts + Reserve + 32)}},
    // Kept aside, a channel's ends end that channel only: what sounds on
    // the others sounds on.
    {"AChannelsEndsKeptAsideEndThatChannelOnly",
     {push(starts(Starts)), push(std::vector<SynthCommand>(Reserve, control(0, 64, 0))),
      push({control(2, 123, 0), control(5, 120, 0), control(7, 121, 0)}, Pushed::KeptAside),
      push({noteOff(2, 1)}, Pushed::Ended), push({noteOff(3, 1)}, Pushed::KeptAside),
      drain(Starts + Reserve + 4, {control(7, 121, 0), noteOff(3, 1), control(2, 123, 0), control(5, 120, 0)})}},
    {"ModeMessagesKeptAsideKeepTheLastOfEachKind",
     {push(starts(Starts)), push(std::vector<SynthCommand>(Reserve, control(0, 64, 0))),
      push({control(1, 126, 1), control(1, 127, 0), control(1, 124, 0), control(1, 122, 0), control(1, 122, 127)},
           Pushed::KeptAside),
      drain(Starts + Reserve + 3, {control(1, 122, 127), control(1, 124, 0), control(1, 127, 0)})}},
};

class Ring : public ::testing::TestWithParam<RingCase> {};

TEST_P(Ring, PushesAndDrains)
{
    // Large: the ring is a few tens of kilobytes.
    auto ring = std::make_unique<MessageRing>();
    // Counted from 1 in the failure messages, while commands within a step count from 0.
    int stepIndex = 0;
    for (const Step& step : GetParam().steps) {
        ++stepIndex;
        if (!step.drain) {
            // The ring carries over from step to step, so an answer depends on all the steps
            // before it.
            for (std::size_t i = 0; i < step.commands.size(); ++i)
                ASSERT_EQ(ring->push(step.commands[i]), step.pushed) << "step " << stepIndex << ", command " << i;
            continue;
        }
        const auto drained = drainAll(*ring);
        // The count is exact, so a command that is lost or handed over twice shows even where only
        // the last few are listed.
        ASSERT_EQ(drained.size(), step.drainedCount) << "step " << stepIndex;
        ASSERT_GE(drained.size(), step.drained.size());
        // The check above keeps this from reaching back before the first drained command.
        const std::vector<SynthCommand> last(drained.end() - static_cast<std::ptrdiff_t>(step.drained.size()),
                                             drained.end());
        EXPECT_EQ(last, step.drained) << "step " << stepIndex;
        EXPECT_TRUE(ring->empty());
    }
}

// The case names become test names, so they have to be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, Ring, ::testing::ValuesIn(RingCases), [](const auto& info) { return info.param.name; });

// The table's reset case checks only how many commands come out; this one checks which they are
// and their order.
TEST(RingReset, KeptAsideItEndsAllSixteenChannels)
{
    auto ring = std::make_unique<MessageRing>();
    for (const auto& command : starts(Starts))
        ring->push(command);
    // Pedal releases take up the reserve without ending any note, so that the reset finds the ring
    // full.
    for (int i = 0; i < Reserve; ++i)
        ring->push(control(0, 64, 0));
    ASSERT_EQ(ring->push(message(0xFF, 0)), Pushed::KeptAside);
    const auto drained = drainAll(*ring);
    ASSERT_EQ(drained.size(), static_cast<std::size_t>(Starts + Reserve + 32));
    // The queued commands come out first, so what was kept aside starts after Starts + Reserve of
    // them.
    const std::vector<SynthCommand> aside(drained.begin() + Starts + Reserve, drained.end());
    // Controller 121 on all sixteen channels comes before controller 120 on any of them: 16 + 16
    // makes the 32 counted above.
    std::vector<SynthCommand> expected = allChannels(121);
    const auto soundOff = allChannels(120);
    expected.insert(expected.end(), soundOff.begin(), soundOff.end());
    EXPECT_EQ(aside, expected);
}

// The command at which the handler answers false has been taken: the program change is in the
// first drain and not in the second, which starts at the note-on after it.
TEST(RingDrain, StopsWhereTheHandlerSaysAndGoesOnFromThere)
{
    MessageRing ring;
    for (const auto& command : {noteOn(0, 60), message(0xC0, 19), noteOn(0, 64)})
        ring.push(command);
    std::vector<SynthCommand> first;
    EXPECT_FALSE(ring.drain([&](const SynthCommand& command) {
        first.push_back(command);
        return command.message.status() != 0xC0;
    }));
    EXPECT_EQ(first, (std::vector<SynthCommand>{noteOn(0, 60), message(0xC0, 19)}));
    EXPECT_FALSE(ring.empty());
    EXPECT_EQ(drainAll(ring), std::vector<SynthCommand>{noteOn(0, 64)});
    EXPECT_TRUE(ring.empty());
}

// Drained a few at a time, a full ring with ends kept aside hands over the
// same commands in the same order as drained at once, and never more at a
// time than asked.
TEST(RingDrain, ABoundedDrainGoesOnWhereItStoppedTheEndsKeptAsideToo)
{
    // Leaves 42 commands aside: the 40 note-offs that no longer fit the reserve, the pedal release
    // and the level.
    const auto fill = [](MessageRing& ring) {
        for (const auto& command : starts(Starts))
            ring.push(command);
        for (const auto& command : ends(Reserve + 40))
            ring.push(command);
        ring.push(control(3, 64, 0));
        ring.push(SynthCommand::setLevel(0.75));
    };
    auto whole = std::make_unique<MessageRing>();
    fill(*whole);
    const auto expected = drainAll(*whole);
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(Starts + Reserve + 42));
    // One at a time stops after each command, the ones kept aside included; 7 and 128 stop at
    // other places in the ring.
    for (const std::size_t most : {std::size_t{1}, std::size_t{7}, std::size_t{128}}) {
        auto ring = std::make_unique<MessageRing>();
        fill(*ring);
        std::vector<SynthCommand> drained;
        // A drain answers true once nothing is left, and false when it stopped at its bound.
        for (bool emptied = false; !emptied;) {
            std::size_t handed = 0;
            emptied = ring->drain(
                [&](const SynthCommand& command) {
                    drained.push_back(command);
                    ++handed;
                    return true;
                },
                most);
            ASSERT_LE(handed, most);
            // Ends the test if a drain hands commands over again, which could otherwise go on
            // without end.
            ASSERT_LE(drained.size(), expected.size());
        }
        EXPECT_EQ(drained, expected) << "most " << most;
        EXPECT_TRUE(ring->empty());
    }
}

// A flood of notes on and off from a careless hand, with the reader falling
// behind and catching up: every note-off of a note that went in comes out, in
// its place or kept aside, and once all is drained nothing sounds that the
// sender ended.
TEST(RingFlood, NoNoteOffIsEverDropped)
{
    // Sender and reader take turns in this one thread, and the seed is fixed, so a failure comes
    // back on the next run with the same standard library.
    auto ring = std::make_unique<MessageRing>();
    std::mt19937 random(20261220);
    std::array<std::array<bool, 128>, 16> sounding{}; // as the drained stream leaves them
    std::array<std::array<bool, 128>, 16> wanted{}; // as the sender leaves them
    // Note-offs the ring took, note-offs that came out of it, and commands it refused, each
    // counted here and not by the ring.
    std::size_t offsIn = 0, offsOut = 0, dropped = 0;
    // Plays the part of the synth: it follows the drained commands to know which notes would be
    // left sounding. It accepts every command, so each drain empties the ring.
    const auto apply = [&](const SynthCommand& command) {
        const auto& m = command.message;
        if (midi::isNoteOn(m))
            sounding[m.status() & 0x0F][m.data1()] = true;
        if (midi::isNoteOff(m)) {
            sounding[m.status() & 0x0F][m.data1()] = false;
            ++offsOut;
        }
        return true;
    };
    // The ring is drained in every third round only, so the pushes of up to three rounds pile up,
    // far enough in some to fill it.
    for (int round = 0; round < 40; ++round) {
        const int pushes = std::uniform_int_distribution<int>(100, 9000)(random);
        for (int i = 0; i < pushes; ++i) {
            const int channel = std::uniform_int_distribution<int>(0, 15)(random);
            const int key = std::uniform_int_distribution<int>(0, 127)(random);
            const bool on = std::bernoulli_distribution(0.6)(random);
            const Pushed pushed = ring->push(on ? noteOn(channel, key) : noteOff(channel, key));
            // A dropped note-on changes nothing here: an earlier strike of the same key may still
            // be sounding, and its note-off is still owed.
            if (on && pushed == Pushed::Queued)
                wanted[channel][key] = true;
            // A note-off answered with Ended had no note to end and never comes out, so it is not
            // counted. One kept aside counts like one queued, as it has to come out as well.
            if (!on && (pushed == Pushed::Queued || pushed == Pushed::KeptAside)) {
                wanted[channel][key] = false;
                ++offsIn;
            }
            if (pushed == Pushed::Dropped)
                ++dropped;
            ASSERT_FALSE(!on && pushed == Pushed::Dropped) << "a note-off was dropped";
        }
        // The reader takes some, or all.
        if (round % 3 == 0)
            ring->drain(apply);
    }
    // The last round, 39, drained already; anything handed over a second time here would push
    // offsOut past offsIn.
    ring->drain(apply);
    ring->drain(apply);
    // Without drops the reserve would never have been put to use, and the checks below would prove
    // little.
    EXPECT_GT(dropped, 0u) << "the flood never filled the ring";
    EXPECT_EQ(offsOut, offsIn);
    // Equal counts alone could hide a note-off that came out before its note-on; comparing every
    // key on every channel shows it.
    EXPECT_EQ(sounding, wanted);
    EXPECT_EQ(ring->dropped(), dropped);
}

} // namespace
