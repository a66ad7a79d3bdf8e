// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "synth/audiostream.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using synth::BufferGrowth;
using Milliseconds = std::chrono::milliseconds;

// Underruns at the given times after the stream started (a negative time
// marks a resume there instead), and the buffer that follows each.
struct GrowthCase {
    // Also the suffix of the test's name, so gtest needs it unique and without spaces or
    // punctuation.
    std::string name;
    std::vector<int> events;
    // One size per underrun; a resume adds none.
    std::vector<double> sizes;
};

void PrintTo(const GrowthCase& growthCase, std::ostream* out)
{
    *out << growthCase.name;
}

class Growth : public ::testing::TestWithParam<GrowthCase> {};

TEST_P(Growth, GrowsOnlyAfterRunningDryAgain)
{
    // Times are reckoned from a made-up point, so nothing sleeps or reads the real clock.
    const auto start = BufferGrowth::Clock::time_point{} + std::chrono::hours(1);
    BufferGrowth growth(10.0, 40.0, 1.5);
    growth.started(start);
    std::vector<double> sizes;
    for (const int at : GetParam().events) {
        if (at < 0) {
            growth.started(start + Milliseconds(-at));
            continue;
        }
        growth.ranDry(start + Milliseconds(at));
        sizes.push_back(growth.size());
    }
    // Exact comparison works because 15, 22.5 and 33.75 have exact binary forms.
    EXPECT_EQ(sizes, GetParam().sizes);
}

// A spell is timed from its first underrun, not its latest: 3100 comes only 25 ms after 3075 but
// 100 ms after 3000, so it grows the buffer, while 3090 does not. A resume also forgets what came
// before: 7500 is within ten seconds of 3000, yet the size stays 10. In the last case 33.75 times
// 1.5 would be 50.625, so the limit of 40 holds.
const std::vector<GrowthCase> GrowthCases = {
    {"ALoneUnderrunIsLetBe", {3000, 20000, 40000}, {10, 10, 10}},
    {"TwoWithinTenSecondsGrowByHalf", {3000, 9000}, {10, 15}},
    {"TheFirstTwoSecondsDoNotCount", {500, 1500, 2500}, {10, 10, 10}},
    {"NorDoTheFirstTwoAfterAResume", {3000, -5000, 6000, 7500}, {10, 10, 10}},
    {"NotAgainWithinASecondOfGrowing", {3000, 4000, 4500, 4800, 6000}, {10, 15, 15, 15, 22.5}},
    {"OneStallIsOneSpell", {3000, 3008, 3011, 3090}, {10, 10, 10, 10}},
    {"TwoSpellsGrow", {3000, 3008, 3150, 3160}, {10, 10, 15, 15}},
    {"RunningDryOnAndOnStillGrows", {3000, 3025, 3050, 3075, 3100, 3125}, {10, 10, 10, 10, 15, 15}},
    {"ASpellBeforeGrowingDoesNotCountAfter", {3000, 3100, 3150, 4200}, {10, 15, 15, 15}},
    {"NeverBeyondTheLargest",
     {3000, 4000, 6000, 8000, 10000, 12000, 14000, 16000, 18000},
     {10, 15, 15, 22.5, 22.5, 33.75, 33.75, 40, 40}},
};

INSTANTIATE_TEST_SUITE_P(Cases, Growth, ::testing::ValuesIn(GrowthCases),
                         [](const auto& info) { return info.param.name; });

} // namespace
