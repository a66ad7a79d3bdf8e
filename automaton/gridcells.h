// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "rules.h"
#include "run.h"

#include <array>
#include <bitset>
#include <optional>
#include <string>

namespace automaton {

// What the grid shows, cell by cell, for a screen reader: its drawn rows and
// what each square says. Plain bookkeeping of the squares the grid is told
// to draw, kept beside its picture.

enum class CellShows { Dead, Live, LiveSounding };

// "live, sounding", "live" or "dead".
std::string cellName(CellShows shows);

// What a square's colour says of its cell; empty for a colour that is no
// cell's.
std::optional<CellShows> cellShowsOfColour(Rgb colour);

struct CellPlace {
    int column; // the cell, 0 to 46
    int generation; // 1 and up
    bool operator==(const CellPlace&) const = default;
};

// The cell whose square this is, or empty for a square of no cell.
std::optional<CellPlace> cellOfSquare(const Square& square);

// The cell whose square holds the grid's pixel x, y, or empty outside the
// squares of the 40 generations.
std::optional<CellPlace> cellAtPoint(int x, int y);

// The grid's part of what it shows. A test makes a fresh one.
struct GridCells {
    std::array<std::array<CellShows, CellCount>, GenerationsPerRun> shows{};
    std::array<std::bitset<CellCount>, GenerationsPerRun> drawn{};
    // The rows drawn whole, from generation 1 on.
    int rows = 0;
};

// The grid was cleared: no row is drawn.
void clearCells(GridCells& cells);

// A square was drawn in colour. Answers the row (0 for generation 1) that
// this square completed, if it completed one; squares past the grid's 40
// rows, and colours of no cell, change nothing.
std::optional<int> cellDrawn(GridCells& cells, const Square& square, Rgb colour);

// What the cell in row, column shows; empty outside the drawn rows.
std::optional<CellShows> cellAt(const GridCells& cells, int row, int column);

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
