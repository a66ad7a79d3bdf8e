// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "midi/inputparser.h"
#include "tempo/clockfollower.h"
#include "tempo/clockschedule.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using tempo::Clock;
using tempo::ClockMessage;
using tempo::FollowAction;

const Clock::time_point T0 = Clock::time_point{} + 1000s;

// --- the parser's clock messages -------------------------------------------

// Each clock message as a letter, each message played as its bytes in hex.
struct ClockCase {
    const char* name;
    std::vector<std::uint8_t> packet;
    std::string clock;
    std::vector<std::string> played;
};

void PrintTo(const ClockCase& c, std::ostream* os)
{
    *os << c.name;
}

class ParserClock : public ::testing::TestWithParam<ClockCase> {};

TEST_P(ParserClock, TakesTheClockWhereverItStandsAndLeavesTheRest)
{
    midi::InputParser parser;
    std::string clock;
    std::vector<std::string> played;
    parser.readPacket(
        GetParam().packet,
        [&](const midi::MidiBytes& message) {
            std::string text;
            for (std::size_t i = 0; i < message.size; ++i)
                text += std::to_string(message.bytes[i]) + (i + 1 < message.size ? " " : "");
            played.push_back(text);
        },
        [&](ClockMessage message) { clock += "TSCP"[static_cast<int>(message)]; });
    EXPECT_EQ(clock, GetParam().clock);
    EXPECT_EQ(played, GetParam().played);
}

INSTANTIATE_TEST_SUITE_P(Table, ParserClock,
                         ::testing::Values(ClockCase{"TheFourMessages", {0xF8, 0xFA, 0xFB, 0xFC}, "TSCP", {}},
                                           // Ticks inside a note-on, and running status through them.
                                           ClockCase{"InsideAMessage",
                                                     {0x90, 0xF8, 60, 0xF8, 100, 0xFA, 61, 0xFC, 101},
                                                     "TTSP",
                                                     {"144 60 100", "144 61 101"}},
                                           // Song Position Pointer is dropped, its data bytes with it.
                                           ClockCase{"SongPositionIsDropped", {0xF2, 0x10, 0x20, 0xF8, 0xFB}, "TC", {}},
                                           // Other real-time bytes are no clock.
                                           ClockCase{"OtherRealTimeBytes", {0xF9, 0xFD, 0xFE, 0xFF, 0xF8}, "T", {}},
                                           ClockCase{
                                               "InsideSystemExclusive", {0xF0, 0x7E, 0xF8, 0x01, 0xF7}, "T", {}}));

// --- the follower ----------------------------------------------------------

// A script of the input's clock: each step a message (T tick, S Start,
// C Continue, P Stop, . half a second's silence before the next), and what
// the follower answers at each tick, Start, Continue or Stop: a letter per
// message (- none, R start the run, G generation, X stop, K continue).
struct FollowCase {
    const char* name;
    std::string script;
    std::string actions;
    bool session = false;
};

void PrintTo(const FollowCase& c, std::ostream* os)
{
    *os << c.name;
}

class Follower : public ::testing::TestWithParam<FollowCase> {};

char letterOf(FollowAction action)
{
    constexpr const char* letters = "-RGXK";
    return letters[static_cast<int>(action)];
}

TEST_P(Follower, AnswersEachMessageOfTheScript)
{
    tempo::ClockFollower follower;
    auto at = T0;
    std::string actions;
    for (const char step : std::string(GetParam().script)) {
        if (step == '.') {
            at += 600ms;
            continue;
        }
        at += 25ms; // 100 BPM
        const auto message = step == 'T' ? ClockMessage::Tick
            : step == 'S'                ? ClockMessage::Start
            : step == 'C'                ? ClockMessage::Continue
                                         : ClockMessage::Stop;
        actions += letterOf(follower.take(message, at, GetParam().session));
    }
    EXPECT_EQ(actions, GetParam().actions);
}

INSTANTIATE_TEST_SUITE_P(Table, Follower,
                         ::testing::Values(FollowCase{"TicksAloneStartNothing", "TTTTTTTTTTTT", "------------"},
                                           FollowCase{"StartThenEverySixthTick", "STTTTTTTTTTTTT", "-R-----G-----G"},
                                           FollowCase{"StopHaltsTheCount", "STTTTTTTPTTTTTT", "-R-----GX------"},
                                           // Stop after ticks 0 to 6, two ticks go uncounted, Continue: ticks 7 to 11,
                                           // then 12, the next generation.
                                           FollowCase{"ContinueGoesOnWhereStopLeft", "STTTTTTTPTTCTTTTTTT",
                                                      "-R-----GX--------K-"},
                                           FollowCase{"AStartInsideARunStartsAgain", "STTTSTTTTTTT", "-R---R-----G"},
                                           FollowCase{"ContinueWithoutStopIsARepeat", "STTCTTTTT", "-R------G"},
                                           FollowCase{"ContinueAloneResumesNothing", "CTTTTTTT", "--------"},
                                           FollowCase{"StopAloneStopsNothing", "PTTTTTTT", "--------"},
                                           // Ticks that come back after a silence belong to no count.
                                           FollowCase{"ASilenceEndsTheCount", "STTTTTT.TTTTTTT", "-R------------"},
                                           FollowCase{"ASessionLeads", "STTTTTTTPCTT", "------------", true}));

TEST(Follower, LeadsWhileTicksComeWithinHalfASecond)
{
    tempo::ClockFollower follower;
    EXPECT_FALSE(follower.leads(T0));
    follower.take(ClockMessage::Start, T0, false);
    EXPECT_FALSE(follower.leads(T0)) << "Start is no tick";
    follower.take(ClockMessage::Tick, T0, false);
    EXPECT_TRUE(follower.leads(T0 + 500ms));
    EXPECT_FALSE(follower.leads(T0 + 501ms));
    EXPECT_EQ(follower.leadEnds(), T0 + 500ms);
}

TEST(Follower, SaysOnceThatASessionLeads)
{
    tempo::ClockFollower follower;
    EXPECT_FALSE(follower.takeIgnored());
    for (int i = 0; i < 3; ++i)
        follower.take(ClockMessage::Tick, T0 + i * 25ms, true);
    EXPECT_TRUE(follower.takeIgnored());
    follower.take(ClockMessage::Tick, T0 + 100ms, true);
    EXPECT_FALSE(follower.takeIgnored());
}

TEST(Follower, RandomMessagesWithoutStartStartNoRun)
{
    // Ticks, Stops and Continues in any order and spacing: no run starts.
    std::mt19937 random(20270102);
    tempo::ClockFollower follower;
    auto at = T0;
    for (int i = 0; i < 100000; ++i) {
        at += std::chrono::microseconds{random() % 700000};
        const auto message = std::array{ClockMessage::Tick, ClockMessage::Continue, ClockMessage::Stop}[random() % 3];
        const auto action = follower.take(message, at, false);
        ASSERT_NE(action, FollowAction::StartRun) << "message " << i;
        ASSERT_NE(action, FollowAction::Generation) << "message " << i;
    }
}

// --- the clock port's schedule ---------------------------------------------

struct Sent {
    std::uint8_t byte;
    Clock::duration at;
    bool operator==(const Sent&) const = default;
};

void PrintTo(const Sent& sent, std::ostream* os)
{
    *os << std::hex << int(sent.byte) << std::dec << " at "
        << std::chrono::duration_cast<std::chrono::microseconds>(sent.at).count() << " us";
}

// Runs the schedule over [from, until) in cycles of the given length.
std::vector<Sent> cycles(tempo::ClockSchedule& schedule, const tempo::TickGrid* session, Clock::duration from,
                         Clock::duration until, Clock::duration cycle)
{
    std::vector<Sent> sent;
    for (auto start = from; start < until; start += cycle)
        schedule.due(session, T0 + start, T0 + start + cycle, [&](tempo::ClockByte byte, Clock::time_point at) {
            sent.push_back({static_cast<std::uint8_t>(byte), at - T0});
        });
    return sent;
}

constexpr std::uint8_t Tick = 0xF8;
constexpr std::uint8_t Start = 0xFA;
constexpr std::uint8_t Stop = 0xFC;

TEST(ClockSchedule, TicksOnTheTimelineWhateverTheCycles)
{
    // 75 BPM: a tick every 33.3 ms, cut into 5 ms cycles or 40 ms ones.
    for (const Clock::duration cycle : {Clock::duration{5ms}, Clock::duration{40ms}}) {
        tempo::ClockSchedule schedule;
        schedule.apply({tempo::ClockCommand::Kind::OwnTimeline, 0, {T0, tempo::tickOf(75.0)}});
        const auto sent = cycles(schedule, nullptr, 0ms, 960ms, cycle);
        ASSERT_EQ(sent.size(), 29U);
        for (std::size_t i = 0; i < sent.size(); ++i)
            EXPECT_EQ(sent[i], (Sent{Tick, tempo::tickOf(75.0) * static_cast<int>(i)})) << "tick " << i;
    }
}

TEST(ClockSchedule, StartAndStopStandBeforeTheirTicks)
{
    tempo::ClockSchedule schedule;
    const tempo::TickGrid own{T0, 10ms};
    schedule.apply({tempo::ClockCommand::Kind::OwnTimeline, 0, own});
    schedule.apply({tempo::ClockCommand::Kind::Start, 0, {}});
    schedule.apply({tempo::ClockCommand::Kind::Stop, 3, {}});
    EXPECT_EQ(cycles(schedule, nullptr, 0ms, 50ms, 5ms),
              (std::vector<Sent>{
                  {Start, 0ms}, {Tick, 0ms}, {Tick, 10ms}, {Tick, 20ms}, {Stop, 30ms}, {Tick, 30ms}, {Tick, 40ms}}));
}

TEST(ClockSchedule, AStartCancelsAStopNotYetSent)
{
    // A run started in the last pause of another: Start again, no Stop.
    tempo::ClockSchedule schedule;
    schedule.apply({tempo::ClockCommand::Kind::OwnTimeline, 0, {T0, 10ms}});
    schedule.apply({tempo::ClockCommand::Kind::Stop, 3, {}});
    cycles(schedule, nullptr, 0ms, 15ms, 5ms);
    schedule.apply({tempo::ClockCommand::Kind::Start, 2, {}});
    EXPECT_EQ(cycles(schedule, nullptr, 15ms, 45ms, 5ms),
              (std::vector<Sent>{{Start, 20ms}, {Tick, 20ms}, {Tick, 30ms}, {Tick, 40ms}}));
}

TEST(ClockSchedule, ALateCommandGoesOutAtOnceAndTheTimelineNeverBursts)
{
    tempo::ClockSchedule schedule;
    schedule.apply({tempo::ClockCommand::Kind::OwnTimeline, 0, {T0, 10ms}});
    cycles(schedule, nullptr, 0ms, 25ms, 5ms);
    // Start for tick 1, already sent: before the next tick. Then the cycles
    // stall for 100 ms: the timeline is taken up at its next tick.
    schedule.apply({tempo::ClockCommand::Kind::Start, 1, {}});
    EXPECT_EQ(cycles(schedule, nullptr, 25ms, 35ms, 5ms), (std::vector<Sent>{{Start, 30ms}, {Tick, 30ms}}));
    EXPECT_EQ(cycles(schedule, nullptr, 135ms, 155ms, 5ms), (std::vector<Sent>{{Tick, 140ms}, {Tick, 150ms}}));
}

TEST(ClockSchedule, ASessionsTimelineLeadsWhileJoinedAndTheOwnAfter)
{
    tempo::ClockSchedule schedule;
    schedule.apply({tempo::ClockCommand::Kind::OwnTimeline, 0, {T0, 10ms}});
    const tempo::TickGrid session{T0 + 3ms, 8ms};
    EXPECT_EQ(cycles(schedule, &session, 0ms, 20ms, 5ms), (std::vector<Sent>{{Tick, 3ms}, {Tick, 11ms}, {Tick, 19ms}}));
    // The session's tempo doubles at 23 ms, half a tick after tick 2, as a
    // session's timeline changes: its place at that moment stays.
    const tempo::TickGrid faster{T0 + 13ms, 4ms};
    EXPECT_EQ(cycles(schedule, &faster, 20ms, 30ms, 5ms), (std::vector<Sent>{{Tick, 25ms}, {Tick, 29ms}}));
    EXPECT_EQ(cycles(schedule, nullptr, 30ms, 50ms, 5ms), (std::vector<Sent>{{Tick, 30ms}, {Tick, 40ms}}));
}

} // namespace
