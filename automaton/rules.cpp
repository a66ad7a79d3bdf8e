// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "automaton/rules.h"

#include <chrono>

namespace automaton {

// Computes the next generation on a ring of cells and makes random starting rows. StepRow leaves
// its result in NextCells, so the caller must copy it to Cells before stepping again. Random draws
// share the state's generator, so seeding has to come before filling.
int windowSumAt(const Row& cells, int j)
{
    // Adding CellCount keeps the remainder from going negative: for j = 0 this is 46 % 47 = 46.
    const int left = (j + CellCount - 1) % CellCount;
    const int right = (j + 1) % CellCount;
    return cells[static_cast<std::size_t>(left)] + cells[static_cast<std::size_t>(j)]
        + cells[static_cast<std::size_t>(right)];
}

void StepRow(AutomatonState& state)
{
    for (int j = 0; j < CellCount; ++j) {
        state.WindowSum = windowSumAt(state.Cells, j);
        state.NextCells[static_cast<std::size_t>(j)] = ruleGivesLife(state.RuleIndex, state.WindowSum) ? 1 : 0;
    }
}

int RandomBelow(AutomatonState& state, int n)
{
    // The distribution needs an upper bound of at least 0.
    if (n <= 0)
        return 0;
    std::uniform_int_distribution<int> pick(0, n - 1);
    return pick(state.random);
}

void FillRandomRow(AutomatonState& state)
{
    for (auto& cell : state.Cells)
        cell = RandomBelow(state, 2);
}

void seedFromTimeOfDay(AutomatonState& state)
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    const auto sinceMidnight = now - floor<days>(now);
    state.random.seed(static_cast<std::mt19937::result_type>(duration_cast<milliseconds>(sinceMidnight).count()));
}

} // namespace automaton
