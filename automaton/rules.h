// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <string_view>

namespace automaton {

inline constexpr int CellCount = 47;
inline constexpr int GenerationsPerRun = 40;
inline constexpr int RuleCount = 15;

using Row = std::array<int, CellCount>;

// A rule: its text in the rule list and the window sums (0-3) that give a
// live cell, one bit per sum.
struct Rule {
    std::string_view text;
    std::uint8_t liveSums;
};

inline constexpr std::array<Rule, RuleCount> RuleSets = {{
    {"0 NEIGHBORS", 0b0001},
    {"1 NEIGHBOR", 0b0010},
    {"2 neighbors", 0b0100},
    {"3 neighbors", 0b1000},
    {"0 or 1 NEIGHBORS", 0b0011},
    {"0 or 2 NEIGHBORS", 0b0101},
    {"0 or 3 NEIGHBORS", 0b1001},
    {"1 or 2 NEIGHBORS", 0b0110},
    {"1 or 3 NEIGHBORS", 0b1010},
    {"2 or 3 NEIGHBORS", 0b1100},
    {"0, 1 or 2 NEIGHBORS", 0b0111},
    {"0, 1 or 3 NEIGHBORS", 0b1011},
    {"0, 2 or 3 NEIGHBORS", 0b1101},
    {"1, 2 or 3 neighbors", 0b1110},
    {"any neighbors", 0b1111},
}};

// Whether a window sum gives a live cell under a rule. An index outside the
// list (-1 when no entry is selected) is the empty rule: every cell dies.
constexpr bool ruleGivesLife(int ruleIndex, int windowSum)
{
    if (ruleIndex < 0 || ruleIndex >= RuleCount || windowSum < 0 || windowSum > 3)
        return false;
    return (RuleSets[static_cast<std::size_t>(ruleIndex)].liveSums >> windowSum) & 1;
}

// The automaton's part of the program's state. A test makes a fresh one.
struct AutomatonState {
    Row Cells{};
    Row NextCells{};
    int WindowSum = 0;
    int RuleIndex = 0;
    int Generation = 0;
    int SamplingInterval = 5;
    std::mt19937 random{};
};

// The live count of cell j's window on the ring: its left neighbour, itself
// and its right neighbour, cell 0 and cell 46 being neighbours.
int windowSumAt(const Row& cells, int j);

// Computes NextCells from Cells under RuleIndex; Cells stays as it is.
void StepRow(AutomatonState& state);

// 0 to n - 1, uniformly; 0 when n is 0.
int RandomBelow(AutomatonState& state, int n);
void FillRandomRow(AutomatonState& state);
// Seeds the generator from the time of day (milliseconds since midnight).
void seedFromTimeOfDay(AutomatonState& state);

} // namespace automaton
