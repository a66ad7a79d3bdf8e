// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "automaton/rules.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using automaton::AutomatonState;
using automaton::Row;

namespace {

// The row starts zeroed and only the listed cells are set. Indices must lie in 0 to CellCount - 1,
// as nothing here checks them.
Row rowOf(const std::set<int>& live)
{
    Row row{};
    for (int j : live)
        row[static_cast<std::size_t>(j)] = 1;
    return row;
}

// The inverse of rowOf. Comparing sets makes the order in the table irrelevant: {46, 0, 1} equals
// {0, 1, 46}.
std::set<int> liveOf(const Row& row)
{
    std::set<int> live;
    for (int j = 0; j < automaton::CellCount; ++j)
        if (row[static_cast<std::size_t>(j)])
            live.insert(j);
    return live;
}

std::set<int> allCells()
{
    std::set<int> all;
    for (int j = 0; j < automaton::CellCount; ++j)
        all.insert(j);
    return all;
}

// The length of generations also decides how many steps the test takes.
struct StepCase {
    const char* name;
    int rule;
    std::set<int> start;
    std::vector<std::set<int>> generations; // the live cells after each step
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in StepCase's namespace;
// failures then show the case's name instead of raw bytes.
void PrintTo(const StepCase& c, std::ostream* os)
{
    *os << c.name;
}

class StepRowTest : public ::testing::TestWithParam<StepCase> {};

TEST_P(StepRowTest, GivesTheLiveCellsOfEachGeneration)
{
    AutomatonState state;
    state.RuleIndex = GetParam().rule;
    state.Cells = rowOf(GetParam().start);
    for (std::size_t g = 0; g < GetParam().generations.size(); ++g) {
        const Row before = state.Cells;
        automaton::StepRow(state);
        EXPECT_EQ(state.Cells, before) << "the old row is left alone while the new one is computed";
        EXPECT_EQ(liveOf(state.NextCells), GetParam().generations[g]) << "generation " << g + 1;
        // StepRow writes only NextCells, so the new row has to be moved over before the next step.
        state.Cells = state.NextCells;
    }
}

// A cell's fate follows from the sum of itself and its two neighbours. For the pair 10, 11 the
// sums are 1, 2, 2, 1 at cells 9 to 12: rule 9 keeps only the cells with sum 2, rule 7 those with
// 1 as well. Indices -1 and 15 lie just outside the list. The names become test names, so they
// must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Table, StepRowTest,
    ::testing::Values(
        StepCase{
            "OneCellGrowsUnderRule13", 13, {23}, {{22, 23, 24}, {21, 22, 23, 24, 25}, {20, 21, 22, 23, 24, 25, 26}}},
        StepCase{"RingWrapsAtCellZeroRule13", 13, {0}, {{46, 0, 1}}},
        StepCase{"RingWrapsAtCellZeroRule1", 1, {0}, {{46, 0, 1}}}, StepCase{"LoneCellDiesUnderRule2", 2, {0}, {{}}},
        StepCase{"AllDeadUnderRule0Alternates", 0, {}, {allCells(), {}, allCells(), {}}},
        StepCase{"PairHoldsUnderRule9", 9, {10, 11}, {{10, 11}}},
        StepCase{"PairGrowsUnderRule7", 7, {10, 11}, {{9, 10, 11, 12}}},
        StepCase{"AnyNeighborsMakesAllLive", 14, {3, 17, 40}, {allCells(), allCells()}},
        StepCase{"RingWrapsAtCell46Rule13", 13, {46}, {{45, 46, 0}}},
        StepCase{"NoRuleSelectedKillsEverything", -1, {5, 6, 7}, {{}}},
        StepCase{"IndexPastTheListKillsEverything", 15, {}, {{}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StepRow, WindowSumCountsTheCellItself)
{
    AutomatonState state;
    state.Cells = rowOf({0, 1, 46});
    automaton::StepRow(state);
    // WindowSum is left over from the last cell computed, cell 46: 0 + 1 + 1 = 2.
    EXPECT_EQ(state.WindowSum, 2) << "cell 46 sees 45, 46 and 0";
    EXPECT_EQ(automaton::windowSumAt(state.Cells, 0), 3);
}

TEST(RuleSets, EveryRuleTextAndSetAgree)
{
    // The digits of each rule's text are the window sums that give life,
    // "any" standing for all four.
    for (int i = 0; i < automaton::RuleCount; ++i) {
        const auto text = automaton::RuleSets[static_cast<std::size_t>(i)].text;
        for (int sum = 0; sum <= 3; ++sum) {
            // A text reading "1 or 3 NEIGHBORS" names sums 1 and 3, so 0 and 2 must give no life.
            // Both directions are checked.
            const bool named
                = text.starts_with("any") || text.find(static_cast<char>('0' + sum)) != std::string_view::npos;
            EXPECT_EQ(automaton::ruleGivesLife(i, sum), named) << text << " sum " << sum;
        }
    }
}

TEST(RandomBelow, StaysInRangeAndCoversIt)
{
    AutomatonState state;
    state.random.seed(7);
    // A bound of 0 leaves no value below it; the answer is then 0.
    EXPECT_EQ(automaton::RandomBelow(state, 0), 0);
    std::set<int> seen;
    for (int i = 0; i < 2000; ++i) {
        const int value = automaton::RandomBelow(state, 5);
        ASSERT_GE(value, 0);
        ASSERT_LT(value, 5);
        seen.insert(value);
    }
    // With 2000 draws from five values, missing one by chance is practically impossible.
    EXPECT_EQ(seen.size(), 5u);
}

TEST(FillRandomRow, GivesBothStatesAndDiffersBySeed)
{
    AutomatonState a, b;
    a.random.seed(1);
    b.random.seed(2);
    automaton::FillRandomRow(a);
    automaton::FillRandomRow(b);
    EXPECT_NE(a.Cells, b.Cells);
    const auto live = liveOf(a.Cells).size();
    // Of 47 cells, 6 to 41 may be live: wide limits that still catch a row filled almost wholly
    // with one state.
    EXPECT_GT(live, 5u);
    EXPECT_LT(live, 42u);
}

} // namespace
