// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "automaton/rules.h"
#include "automaton/run.h"

#include <array>
#include <bitset>
#include <optional>
#include <string>

namespace automaton {

// What the grid shows, cell by cell, for a screen reader: its drawn rows and
// the state of each cell as the run reported it. Plain bookkeeping kept
// beside the grid's picture, and the squares the picture is made of.

// "live, sounding" for a live sampled cell, "live" or "dead".
std::string cellName(CellState cell);

// The square of cell j in generation g on a pitch of 9.8 pixels: from x1, y1
// up to but not including x2, y2.
struct Square {
    int x1, y1, x2, y2;
    bool operator==(const Square&) const = default;
};

constexpr Square squareOf(int j, int generation)
{
    return {49 * j / 5, 49 * generation / 5, 49 * (j + 1) / 5, 49 * (generation + 1) / 5};
}

struct CellPlace {
    int column; // the cell, 0 to 46
    int generation; // 1 and up
    bool operator==(const CellPlace&) const = default;
};

// The cell whose square holds the grid's pixel x, y, or empty outside the
// squares of the 40 generations.
std::optional<CellPlace> cellAtPoint(int x, int y);

// The grid's part of what it shows. A test makes a fresh one.
struct GridCells {
    std::array<std::array<CellState, CellCount>, GenerationsPerRun> states{};
    std::array<std::bitset<CellCount>, GenerationsPerRun> drawn{};
    // The rows drawn whole, from generation 1 on.
    int rows = 0;
};

// The grid was cleared: no row is drawn.
void clearCells(GridCells& cells);

// Cell column of generation was shown as cell. Answers the row (0 for
// generation 1) that this cell completed, if it completed one; generations
// past the grid's 40 rows, and places of no cell, change nothing.
std::optional<int> cellDrawn(GridCells& cells, int column, int generation, CellState cell);

// The state of the cell in row, column; empty outside the drawn rows.
std::optional<CellState> cellAt(const GridCells& cells, int row, int column);

// The cell cursor of the grid, which the arrow keys move over the drawn
// rows. A test makes a fresh one.
enum class CellMove { Up, Down, Left, Right, RowStart, RowEnd };

struct CellCursor {
    int row = 0;
    int column = 0;
    // Drawn only while the focus, come by the keyboard, is on the grid.
    bool shown = false;
};

// Moves the cursor within rows drawn rows and the 47 columns; answers
// whether it moved. With no row drawn it stays where it is.
bool moveCellCursor(CellCursor& cursor, CellMove move, int rows);

// Keeps the cursor inside rows drawn rows (on row 0 when there are none).
void clampCellCursor(CellCursor& cursor, int rows);

} // namespace automaton
