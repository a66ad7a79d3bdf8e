// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "automaton/pacing.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using automaton::GenerationPacing;
using namespace std::chrono_literals;
using Clock = GenerationPacing::Clock;

const Clock::time_point T0 = Clock::time_point{} + 1000s;

// Runs generations through the pacing: each generation starts `lateness`
// after the pause before it ended, as a timer that fires late and a window
// that takes a while to begin drawing would make it, and returns when each
// generation started.
std::vector<Clock::time_point> run(GenerationPacing& pacing, const std::vector<Clock::duration>& lateness)
{
    std::vector<Clock::time_point> starts{T0};
    pacing.generationStarted(T0);
    for (const auto late : lateness) {
        const auto end = pacing.pauseEnds();
        pacing.pauseOver(end, true);
        starts.push_back(end + late);
        pacing.generationStarted(starts.back());
    }
    return starts;
}

TEST(GenerationPacing, LateTimersDoNotAddUp)
{
    // Every pause's timer fires 1.5 ms late and the drawing is on top of
    // that: forty generations still take 39 periods and one lateness, not
    // 39 latenesses more.
    GenerationPacing pacing(200ms);
    const auto starts = run(pacing, std::vector<Clock::duration>(39, 1500us));
    EXPECT_EQ(starts.back() - starts.front(), 39 * 200ms + 1500us);
    for (std::size_t i = 2; i < starts.size(); ++i)
        EXPECT_EQ(starts[i] - starts[i - 1], 200ms) << "generation " << i;
}

TEST(GenerationPacing, AStallIsNotCaughtUpInABurst)
{
    // A generation that begins more than a period late (the machine stood
    // still) gets a whole period before the next; so does the one after.
    GenerationPacing pacing(200ms);
    const auto starts = run(pacing, {0ms, 450ms, 0ms});
    EXPECT_EQ(starts[2] - starts[1], 650ms);
    EXPECT_EQ(starts[3] - starts[2], 200ms);
}

TEST(GenerationPacing, APauseEndedEarlyTimesTheNextFromItsOwnStart)
{
    // A run started inside a pause ends that pause; the new run's first
    // generation, drawn then, has a whole period after its own start.
    GenerationPacing pacing(200ms);
    pacing.generationStarted(T0);
    const auto end = pacing.pauseEnds();
    EXPECT_EQ(end, T0 + 200ms);
    pacing.pauseOver(end, false);
    pacing.generationStarted(T0 + 70ms);
    EXPECT_EQ(pacing.pauseEnds(), T0 + 270ms);
}

TEST(GenerationPacing, ARunStartedJustAfterAnotherHasAWholeFirstPeriod)
{
    // The last pause of a run ran out; Run is pressed 100 ms later. The new
    // run's first generation still gets its whole period.
    GenerationPacing pacing(200ms);
    pacing.generationStarted(T0);
    pacing.pauseOver(pacing.pauseEnds(), true);
    pacing.runStarted();
    pacing.generationStarted(T0 + 300ms);
    EXPECT_EQ(pacing.pauseEnds(), T0 + 500ms);
}

double inMilliseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// A session at 120 BPM whose beat 0 fell at T0: a tick is 1/48 s, a
// sixteenth 125 ms, a beat 500 ms.
tempo::TickGrid session120()
{
    return {T0, tempo::tickOf(120.0)};
}

TEST(SessionPacing, TheFirstGenerationFallsOnTheNextBeat)
{
    struct Case {
        Clock::duration pressed;
        Clock::duration first;
    };
    constexpr Case cases[] = {
        {0ms, 0ms}, // on a beat: at once
        {1ms, 500ms}, // just after one: the next
        {125ms, 500ms}, // on a sixteenth that is no beat
        {499ms, 500ms}, // just before one
        {-20ms, 0ms}, // before the session's origin
        {1250ms, 1500ms}, // some beats on
    };
    for (const auto& c : cases)
        EXPECT_NEAR(inMilliseconds(automaton::sessionFirstGeneration(session120(), T0 + c.pressed) - T0),
                    inMilliseconds(c.first), 0.01)
            << "pressed at " << inMilliseconds(c.pressed) << " ms";
}

TEST(SessionPacing, EachPauseEndsOnTheNextSixteenth)
{
    struct Case {
        const char* what;
        tempo::TickGrid grid;
        Clock::duration due;
        Clock::duration now;
        Clock::duration end;
    };
    const auto at90 = tempo::TickGrid{T0, tempo::tickOf(90.0)};
    const Case cases[] = {
        {"drawn at once", session120(), 500ms, 500ms, 625ms},
        {"drawn in 40 ms", session120(), 500ms, 540ms, 625ms},
        {"a timeline read 1 ms later", {T0 + 1ms, tempo::tickOf(120.0)}, 500ms, 502ms, 626ms},
        {"a timeline read 1 ms earlier", {T0 - 1ms, tempo::tickOf(120.0)}, 500ms, 502ms, 624ms},
        {"due before the session's origin", session120(), -125ms, -120ms, 0ms},
        // A stall of more than a sixteenth: the next after now, no burst.
        {"a stall", session120(), 500ms, 780ms, 875ms},
        // The tempo changed to 90 BPM in the pause before: the next
        // sixteenth on the new timeline (a sixteenth is 1/6 s).
        {"a new tempo", at90, 500ms, 505ms, 666'666'666ns},
    };
    for (const auto& c : cases) {
        const auto end = automaton::sessionPauseEnds(c.grid, T0 + c.due, T0 + c.now);
        EXPECT_NEAR(inMilliseconds(end - T0), inMilliseconds(c.end), 0.01) << c.what;
    }
}

} // namespace
