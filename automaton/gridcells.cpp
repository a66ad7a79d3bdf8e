// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "gridcells.h"

#include <algorithm>

namespace automaton {

// Turns the grid's drawing calls back into cell states that can be read by row and column.
// cellDrawn decodes a square and its colour into a place and a state, stores them in the caller's
// GridCells and extends the count of whole rows from the top. cellAt answers only within that
// count, and the cursor functions take it as their row limit. After clearCells sets it to 0, a
// cursor needs clampCellCursor to come back inside.
std::string cellName(CellShows shows)
{
    switch (shows) {
    case CellShows::LiveSounding:
        return "live, sounding";
    case CellShows::Live:
        return "live";
    case CellShows::Dead:
        break;
    }
    return "dead";
}

std::optional<CellShows> cellShowsOfColour(Rgb colour)
{
    if (colour == LiveSampled)
        return CellShows::LiveSounding;
    if (colour == LiveOther)
        return CellShows::Live;
    if (colour == DeadSampled || colour == DeadOther)
        return CellShows::Dead;
    return std::nullopt;
}

std::optional<CellPlace> cellOfSquare(const Square& square)
{
    // x1 = 49 j / 5 rounded down lies less than 4/49 of a cell below
    // 49 j / 5, so 5 x1 / 49 rounded up is j again; likewise for rows.
    if (square.x1 < 0 || square.y1 < 0)
        return std::nullopt;
    const int column = (5 * square.x1 + 48) / 49;
    const int generation = (5 * square.y1 + 48) / 49;
    // The division gives some index for any x1, so the round trip through squareOf is the real
    // test: x1 = 29 gives column 3, whose square starts at 29, but 30 gives column 4, which starts
    // at 39.
    if (column >= CellCount || generation < 1 || squareOf(column, generation) != square)
        return std::nullopt;
    return CellPlace{column, generation};
}

namespace {

// The index i with pixel p in [49 i / 5, 49 (i + 1) / 5), both rounded down.
int indexAt(int p)
{
    int i = 5 * p / 49;
    while (i > 0 && p < 49 * i / 5)
        --i;
    // The estimate can be one too low because square edges are rounded down: pixel 29 gives 145 /
    // 49 = 2, yet square 3 already starts at 29.
    while (p >= 49 * (i + 1) / 5)
        ++i;
    return i;
}

} // namespace

std::optional<CellPlace> cellAtPoint(int x, int y)
{
    if (x < 0 || y < 0)
        return std::nullopt;
    const int column = indexAt(x);
    const int generation = indexAt(y);
    if (column >= CellCount || generation < 1 || generation > GenerationsPerRun)
        return std::nullopt;
    return CellPlace{column, generation};
}

void clearCells(GridCells& cells)
{
    cells = GridCells{};
}

std::optional<int> cellDrawn(GridCells& cells, const Square& square, Rgb colour)
{
    const auto place = cellOfSquare(square);
    const auto shows = cellShowsOfColour(colour);
    if (!place || !shows || place->generation > GenerationsPerRun)
        return std::nullopt;
    const auto row = static_cast<std::size_t>(place->generation - 1);
    const auto column = static_cast<std::size_t>(place->column);
    cells.shows[row][column] = *shows;
    // Taken before the bit is set, so that redrawing a square of a whole row does not report the
    // row again.
    const bool wasWhole = cells.drawn[row].all();
    cells.drawn[row].set(column);
    if (wasWhole || !cells.drawn[row].all())
        return std::nullopt;
    // Rows are drawn from the top down; a row counts once those above it do.
    while (cells.rows < GenerationsPerRun && cells.drawn[static_cast<std::size_t>(cells.rows)].all())
        ++cells.rows;
    // Reported even while a row above is incomplete; cellAt stays empty for it until cells.rows
    // has passed it.
    return static_cast<int>(row);
}

std::optional<CellShows> cellAt(const GridCells& cells, int row, int column)
{
    if (row < 0 || row >= cells.rows || column < 0 || column >= CellCount)
        return std::nullopt;
    return cells.shows[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
}

bool moveCellCursor(CellCursor& cursor, CellMove move, int rows)
{
    // Without a row the upper bound below would be -1, and std::clamp needs bounds in order.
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
    row = std::clamp(row, 0, rows - 1);
    column = std::clamp(column, 0, CellCount - 1);
    // Compared after clamping, so Up on row 0 counts as no move.
    const bool moved = row != cursor.row || column != cursor.column;
    cursor.row = row;
    cursor.column = column;
    return moved;
}

void clampCellCursor(CellCursor& cursor, int rows)
{
    cursor.row = std::clamp(cursor.row, 0, std::max(rows - 1, 0));
    cursor.column = std::clamp(cursor.column, 0, CellCount - 1);
}

} // namespace automaton
