// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "automaton/gridcells.h"

#include <algorithm>

namespace automaton {

// Keeps the record of which grid cells have been drawn and with what state, and maps pixels and
// cursor moves onto it. cellDrawn stores each state and, once a row is full, advances the count of
// whole rows; cellAt answers only inside that count, and callers pass a row count to the cursor
// functions as their limit. Generations start at 1 but rows at 0.
std::string cellName(CellState cell)
{
    if (!cell.live)
        return "dead";
    return cell.sampled ? "live, sounding" : "live";
}

namespace {

// The index i with pixel p in [49 i / 5, 49 (i + 1) / 5), both rounded down.
int indexAt(int p)
{
    // Rounded edges can put a pixel one square further than the division says: pixel 9 gives 45 /
    // 49 = 0, but square 1 starts at 49 / 5 = 9, so the loop below moves it to 1.
    int i = 5 * p / 49;
    while (i > 0 && p < 49 * i / 5)
        --i;
    while (p >= 49 * (i + 1) / 5)
        ++i;
    return i;
}

} // namespace

std::optional<CellPlace> cellAtPoint(int x, int y)
{
    // Division truncates toward zero, so indexAt would put pixel -1 in square 0.
    if (x < 0 || y < 0)
        return std::nullopt;
    const int column = indexAt(x);
    const int generation = indexAt(y);
    // The strip y 0 to 8 comes out as generation 0, which has no cells.
    if (column >= CellCount || generation < 1 || generation > GenerationsPerRun)
        return std::nullopt;
    return CellPlace{column, generation};
}

void clearCells(GridCells& cells)
{
    cells = GridCells{};
}

std::optional<int> cellDrawn(GridCells& cells, int column, int generation, CellState cell)
{
    if (column < 0 || column >= CellCount || generation < 1 || generation > GenerationsPerRun)
        return std::nullopt;
    const auto row = static_cast<std::size_t>(generation - 1);
    cells.states[row][static_cast<std::size_t>(column)] = cell;
    // Read before the bit is set, so that redrawing a cell of a whole row updates its state
    // without reporting the row again.
    const bool wasWhole = cells.drawn[row].all();
    cells.drawn[row].set(static_cast<std::size_t>(column));
    if (wasWhole || !cells.drawn[row].all())
        return std::nullopt;
    // Rows are drawn from the top down; a row counts once those above it do.
    while (cells.rows < GenerationsPerRun && cells.drawn[static_cast<std::size_t>(cells.rows)].all())
        ++cells.rows;
    return static_cast<int>(row);
}

std::optional<CellState> cellAt(const GridCells& cells, int row, int column)
{
    // The limit is cells.rows, so states already stored in a partly drawn row stay hidden.
    if (row < 0 || row >= cells.rows || column < 0 || column >= CellCount)
        return std::nullopt;
    return cells.states[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
}

bool moveCellCursor(CellCursor& cursor, CellMove move, int rows)
{
    if (rows <= 0)
        return false;
    int row = cursor.row;
    int column = cursor.column;
    switch (move) {
    case CellMove::Up:
        row -= 1;
        break;
    case CellMove::Down:
        row += 1;
        break;
    case CellMove::Left:
        column -= 1;
        break;
    case CellMove::Right:
        column += 1;
        break;
    case CellMove::RowStart:
        column = 0;
        break;
    case CellMove::RowEnd:
        column = CellCount - 1;
        break;
    }
    // At an edge the step is undone here: with 3 rows, Down from row 2 gives 3, then 2 again, and
    // the answer is false.
    row = std::clamp(row, 0, rows - 1);
    column = std::clamp(column, 0, CellCount - 1);
    const bool moved = row != cursor.row || column != cursor.column;
    cursor.row = row;
    cursor.column = column;
    return moved;
}

void clampCellCursor(CellCursor& cursor, int rows)
{
    // With no rows the upper bound would be -1, below the lower one, which std::clamp does not
    // allow.
    cursor.row = std::clamp(cursor.row, 0, std::max(rows - 1, 0));
    cursor.column = std::clamp(cursor.column, 0, CellCount - 1);
}

} // namespace automaton
