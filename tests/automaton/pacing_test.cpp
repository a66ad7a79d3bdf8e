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

} // namespace
