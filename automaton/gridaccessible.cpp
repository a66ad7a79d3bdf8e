// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "automaton/gridaccessible.h"

#include "automaton/gridcells.h"
#include "automaton/gridview.h"
#include "midi/register.h"

#include <QWidget>
#include <QWindow>

namespace automaton {

namespace {

// Keys of the kept interfaces: cells by their place, then the headers.
constexpr int CellKeys = GenerationsPerRun * CellCount;
// Three key ranges share one hash without overlapping. With 40 generations of 47 notes, cells take
// 0 to 1879, row headers 1880 to 1919 and column headers 1920 to 1966. Widening one range means
// moving those after it.
constexpr int RowHeaderKeys = CellKeys;
constexpr int ColumnHeaderKeys = RowHeaderKeys + GenerationsPerRun;

// Accepts a null grid, so callers need no check of their own first. The row limit is the number of
// rows drawn now, not the 40 a run can reach, so the same row can pass at one moment and fail at
// the next.
bool inTable(const GridView* grid, int row, int column)
{
    return grid && row >= 0 && row < grid->cells().rows && column >= 0 && column < CellCount;
}

// Table rows count from 0 while the squares count generations with 0 as the starting one, so row 0
// maps to generation 1. The grid is dereferenced here: callers establish that it is not null.
QRect squareRect(const GridView* grid, int row, int column)
{
    const Square s = squareOf(column, row + 1);
    return {grid->mapToGlobal(QPoint(s.x1, s.y1)), QSize(s.x2 - s.x1, s.y2 - s.y1)};
}

QWindow* windowOf(const GridView* grid)
{
    return grid ? grid->window()->windowHandle() : nullptr;
}

} // namespace

GridViewAccessible::GridViewAccessible(GridView* grid)
    : QAccessibleWidget(grid, QAccessible::Table)
{
}

// The parts have no QObject whose destruction would drop them from Qt's cache, so they are deleted
// here by id. Deleting an id also deletes the interface object behind it.
GridViewAccessible::~GridViewAccessible()
{
    for (const QAccessible::Id id : std::as_const(kept_))
        QAccessible::deleteAccessibleInterface(id);
}

GridView* GridViewAccessible::grid() const
{
    // Made for a GridView alone; qobject_cast would answer nullptr while
    // ~QWidget runs and a screen reader still asks.
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-static-cast-downcast)
    return static_cast<GridView*>(widget());
}

// The range check is the caller's and must come before this call. An entry stays when its row is
// cleared, so a row drawn again gets back the same interface object instead of a second one under
// a new id.
QAccessibleInterface* GridViewAccessible::kept(int key, const std::function<QAccessibleInterface*()>& make) const
{
    auto found = kept_.constFind(key);
    if (found != kept_.constEnd())
        return QAccessible::accessibleInterface(*found);
    QAccessibleInterface* made = make();
    kept_.insert(key, QAccessible::registerAccessibleInterface(made));
    return made;
}

void* GridViewAccessible::interface_cast(QAccessible::InterfaceType type)
{
    // The result travels as a void pointer, so the cast to the table base has to happen here: with
    // two base classes, that base lies at a different address from the object's start.
    if (type == QAccessible::TableInterface)
        return static_cast<QAccessibleTableInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

int GridViewAccessible::childCount() const
{
    return rowCount() * columnCount();
}

QAccessibleInterface* GridViewAccessible::child(int index) const
{
    // Children are numbered row by row: index 100 is row 2, column 6, since 2 * 47 + 6 = 100. The
    // negative check comes first because division rounds towards zero, and -1 / 47 would give row
    // 0. An index past the last drawn row is turned down by cellAt.
    if (index < 0)
        return nullptr;
    return cellAt(index / CellCount, index % CellCount);
}

// The inverse of child(). Headers name this table as their parent but are not among its children,
// so they give -1, as does a cell belonging to another grid.
int GridViewAccessible::indexOfChild(const QAccessibleInterface* child) const
{
    if (!child || child->role() != QAccessible::Cell)
        return -1;
    // Qt's interface casts are not const, though asking changes nothing.
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-const-cast)
    auto* cell = const_cast<QAccessibleInterface*>(child)->tableCellInterface();
    if (!cell || cell->table() != this)
        return -1;
    return cell->rowIndex() * CellCount + cell->columnIndex();
}

QAccessibleInterface* GridViewAccessible::childAt(int x, int y) const
{
    const QPoint at = grid()->mapFromGlobal(QPoint(x, y));
    // The point is in screen coordinates and is looked up in the widget's own. A place in
    // generation 0 would become row -1, which cellAt answers with nullptr.
    const auto place = cellAtPoint(at.x(), at.y());
    return place ? cellAt(place->generation - 1, place->column) : nullptr;
}

// The cursor may stand on a row that is not drawn; cellAt then gives nullptr, so no cell is
// reported as focused.
QAccessibleInterface* GridViewAccessible::focusChild() const
{
    if (!grid()->hasFocus())
        return nullptr;
    return cellAt(grid()->cursor().row, grid()->cursor().column);
}

QAccessibleInterface* GridViewAccessible::caption() const
{
    return nullptr;
}

QAccessibleInterface* GridViewAccessible::summary() const
{
    return nullptr;
}

QAccessibleInterface* GridViewAccessible::cellAt(int row, int column) const
{
    if (!inTable(grid(), row, column))
        return nullptr;
    return kept(row * CellCount + column, [&] { return new GridCellAccessible(grid(), row, column); });
}

QAccessibleInterface* GridViewAccessible::rowHeader(int row) const
{
    // Column 0 is always in range, so this tests the grid and the row alone.
    if (!inTable(grid(), row, 0))
        return nullptr;
    return kept(RowHeaderKeys + row, [&] { return new GridHeaderAccessible(grid(), QAccessible::RowHeader, row); });
}

QAccessibleInterface* GridViewAccessible::columnHeader(int column) const
{
    // Rows play no part here: column headers can be had while the grid is still empty.
    if (column < 0 || column >= CellCount)
        return nullptr;
    return kept(ColumnHeaderKeys + column,
                [&] { return new GridHeaderAccessible(grid(), QAccessible::ColumnHeader, column); });
}

int GridViewAccessible::selectedCellCount() const
{
    return 0;
}

QList<QAccessibleInterface*> GridViewAccessible::selectedCells() const
{
    return {};
}

QString GridViewAccessible::columnDescription(int column) const
{
    if (column < 0 || column >= CellCount)
        return {};
    // Must read the same as the column header's text. Column 25 is note 35 + 25 = 60.
    return QString::number(midi::FirstNote + column);
}

QString GridViewAccessible::rowDescription(int row) const
{
    if (!inTable(grid(), row, 0))
        return {};
    return QStringLiteral("Generation %1").arg(row + 1);
}

int GridViewAccessible::selectedColumnCount() const
{
    return 0;
}

int GridViewAccessible::selectedRowCount() const
{
    return 0;
}

int GridViewAccessible::columnCount() const
{
    return CellCount;
}

int GridViewAccessible::rowCount() const
{
    return grid()->cells().rows;
}

QList<int> GridViewAccessible::selectedColumns() const
{
    return {};
}

QList<int> GridViewAccessible::selectedRows() const
{
    return {};
}

bool GridViewAccessible::isColumnSelected(int) const
{
    return false;
}

bool GridViewAccessible::isRowSelected(int) const
{
    return false;
}

// Nothing of the grid is selected: it is read, not edited.
bool GridViewAccessible::selectRow(int)
{
    return false;
}

bool GridViewAccessible::selectColumn(int)
{
    return false;
}

bool GridViewAccessible::unselectRow(int)
{
    return false;
}

bool GridViewAccessible::unselectColumn(int)
{
    return false;
}

// The cells read the grid's bookkeeping when asked, so nothing kept goes
// stale when rows come and go.
void GridViewAccessible::modelChange(QAccessibleTableModelChangeEvent*) {}

GridPartAccessible::GridPartAccessible(GridView* grid)
    : grid_(grid)
{
}

QObject* GridPartAccessible::object() const
{
    return nullptr;
}

QWindow* GridPartAccessible::window() const
{
    return windowOf(grid_);
}

QAccessibleInterface* GridPartAccessible::child(int) const
{
    return nullptr;
}

int GridPartAccessible::childCount() const
{
    return 0;
}

int GridPartAccessible::indexOfChild(const QAccessibleInterface*) const
{
    return -1;
}

QAccessibleInterface* GridPartAccessible::childAt(int, int) const
{
    return nullptr;
}

void GridPartAccessible::setText(QAccessible::Text, const QString&) {}

GridCellAccessible::GridCellAccessible(GridView* grid, int row, int column)
    : GridPartAccessible(grid)
    , row_(row)
    , column_(column)
{
}

// Asks Qt for the grid's interface each time instead of storing a pointer to it, so a cell holds
// nothing that could dangle. Null once the grid is gone, or if the grid's interface is of another
// type.
GridViewAccessible* GridCellAccessible::tableOf() const
{
    return grid_ ? dynamic_cast<GridViewAccessible*>(QAccessible::queryAccessibleInterface(grid_.data())) : nullptr;
}

// A cell of a row that a new run has cleared away is gone until its row is
// drawn again.
bool GridCellAccessible::isValid() const
{
    return inTable(grid_, row_, column_);
}

QAccessibleInterface* GridCellAccessible::parent() const
{
    return tableOf();
}

QString GridCellAccessible::text(QAccessible::Text t) const
{
    // Other kinds of text, such as a description or a value, are left empty. A row no longer drawn
    // has no cell to name and gives an empty string too.
    if (t != QAccessible::Name || !grid_)
        return {};
    const auto cell = automaton::cellAt(grid_->cells(), row_, column_);
    return cell ? QString::fromStdString(cellName(*cell)) : QString();
}

QRect GridCellAccessible::rect() const
{
    return isValid() ? squareRect(grid_, row_, column_) : QRect();
}

QAccessible::Role GridCellAccessible::role() const
{
    return QAccessible::Cell;
}

QAccessible::State GridCellAccessible::state() const
{
    QAccessible::State state;
    // Returning here also protects the lines below, which dereference the grid: an invalid cell
    // may be one whose grid is gone.
    if (!isValid()) {
        state.invalid = true;
        return state;
    }
    state.focusable = true;
    state.selectable = false;
    // Uses the same cursor and focus test as the table's focusChild(), so the two agree on which
    // cell has the focus.
    state.focused = grid_->hasFocus() && grid_->cursor().row == row_ && grid_->cursor().column == column_;
    return state;
}

void* GridCellAccessible::interface_cast(QAccessible::InterfaceType type)
{
    if (type == QAccessible::TableCellInterface)
        return static_cast<QAccessibleTableCellInterface*>(this);
    return nullptr;
}

bool GridCellAccessible::isSelected() const
{
    return false;
}

QList<QAccessibleInterface*> GridCellAccessible::columnHeaderCells() const
{
    // A missing table or header gives an empty list, never a list holding a null pointer.
    if (auto* table = tableOf())
        if (auto* header = table->columnHeader(column_))
            return {header};
    return {};
}

QList<QAccessibleInterface*> GridCellAccessible::rowHeaderCells() const
{
    if (auto* table = tableOf())
        if (auto* header = table->rowHeader(row_))
            return {header};
    return {};
}

int GridCellAccessible::columnIndex() const
{
    return column_;
}

int GridCellAccessible::rowIndex() const
{
    return row_;
}

int GridCellAccessible::columnExtent() const
{
    return 1;
}

int GridCellAccessible::rowExtent() const
{
    return 1;
}

QAccessibleInterface* GridCellAccessible::table() const
{
    return tableOf();
}

GridHeaderAccessible::GridHeaderAccessible(GridView* grid, QAccessible::Role role, int index)
    : GridPartAccessible(grid)
    , role_(role)
    , index_(index)
{
}

bool GridHeaderAccessible::isValid() const
{
    // A column header lasts as long as the grid, whereas a row header comes and goes with its row.
    return role_ == QAccessible::ColumnHeader ? !grid_.isNull() : inTable(grid_, index_, 0);
}

QAccessibleInterface* GridHeaderAccessible::parent() const
{
    return grid_ ? QAccessible::queryAccessibleInterface(grid_.data()) : nullptr;
}

QString GridHeaderAccessible::text(QAccessible::Text t) const
{
    if (t != QAccessible::Name || !isValid())
        return {};
    if (role_ == QAccessible::ColumnHeader)
        return QString::number(midi::FirstNote + index_);
    return QStringLiteral("Generation %1").arg(index_ + 1);
}

// A header is not drawn; it stands where its column or row does.
QRect GridHeaderAccessible::rect() const
{
    if (!isValid())
        return {};
    if (role_ == QAccessible::ColumnHeader) {
        // Generation 0 has a square above row 0's but no table row, so a column header takes its
        // place there.
        const Square s = squareOf(index_, 0);
        return {grid_->mapToGlobal(QPoint(s.x1, s.y1)), QSize(s.x2 - s.x1, s.y2 - s.y1)};
    }
    return squareRect(grid_, index_, 0);
}

QAccessible::Role GridHeaderAccessible::role() const
{
    return role_;
}

QAccessible::State GridHeaderAccessible::state() const
{
    QAccessible::State state;
    state.invalid = !isValid();
    state.readOnly = true;
    return state;
}

QAccessibleInterface* gridAccessibleFactory(const QString&, QObject* object)
{
    // The cast decides by the object's real type, so the class name passed in is not needed. With
    // nullptr Qt goes on to its other ways of finding an interface.
    if (auto* grid = qobject_cast<GridView*>(object))
        return new GridViewAccessible(grid);
    return nullptr;
}

// The row counts from 0 and should already be among the drawn rows, since a listener may ask for
// its cells while the event is being delivered.
void notifyRowDrawn(GridView* grid, int row)
{
    if (!QAccessible::isActive())
        return;
    QAccessibleTableModelChangeEvent event(grid, QAccessibleTableModelChangeEvent::RowsInserted);
    event.setFirstRow(row);
    event.setLastRow(row);
    event.setFirstColumn(0);
    event.setLastColumn(CellCount - 1);
    QAccessible::updateAccessibility(&event);
}

void notifyGridCleared(GridView* grid)
{
    if (!QAccessible::isActive())
        return;
    // A reset carries no row range. Cells already handed out stay registered and report themselves
    // invalid through isValid().
    QAccessibleTableModelChangeEvent event(grid, QAccessibleTableModelChangeEvent::ModelReset);
    QAccessible::updateAccessibility(&event);
}

void notifyCellFocus(GridView* grid)
{
    // With the cursor on a row not yet drawn there is no child to point at, so nothing is sent.
    if (!QAccessible::isActive() || grid->cursor().row >= grid->cells().rows)
        return;
    QAccessibleEvent event(grid, QAccessible::Focus);
    // The child number must follow the same row-by-row formula as child() and indexOfChild(),
    // because the receiver resolves it through child().
    event.setChild(grid->cursor().row * CellCount + grid->cursor().column);
    QAccessible::updateAccessibility(&event);
}

} // namespace automaton
