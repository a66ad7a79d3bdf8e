// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QAccessibleWidget>
#include <QHash>
#include <QPointer>

#include <functional>

namespace automaton {

class GridView;

// What a screen reader finds of the grid: a table of one row per generation
// drawn and 47 columns, one per note. Column headers name the note ("35" to
// "81"), row headers the generation ("Generation 1" to "Generation 40"),
// and each cell what its square shows. It only translates: what the squares
// show is gridcells.h's.
class GridViewAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    explicit GridViewAccessible(GridView* grid);
    ~GridViewAccessible() override;
    // The kept interfaces are registered once and deleted here.
    GridViewAccessible(const GridViewAccessible&) = delete;
    GridViewAccessible& operator=(const GridViewAccessible&) = delete;

    GridView* grid() const;

    void* interface_cast(QAccessible::InterfaceType type) override;
    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* focusChild() const override;

    QAccessibleInterface* caption() const override;
    QAccessibleInterface* summary() const override;
    QAccessibleInterface* cellAt(int row, int column) const override;
    int selectedCellCount() const override;
    QList<QAccessibleInterface*> selectedCells() const override;
    QString columnDescription(int column) const override;
    QString rowDescription(int row) const override;
    int selectedColumnCount() const override;
    int selectedRowCount() const override;
    int columnCount() const override;
    int rowCount() const override;
    QList<int> selectedColumns() const override;
    QList<int> selectedRows() const override;
    bool isColumnSelected(int column) const override;
    bool isRowSelected(int row) const override;
    bool selectRow(int row) override;
    bool selectColumn(int column) override;
    bool unselectRow(int row) override;
    bool unselectColumn(int column) override;
    void modelChange(QAccessibleTableModelChangeEvent* event) override;

    // The header cell of a row or a column, kept like the cells.
    QAccessibleInterface* rowHeader(int row) const;
    QAccessibleInterface* columnHeader(int column) const;

private:
    QAccessibleInterface* kept(int key, const std::function<QAccessibleInterface*()>& make) const;

    // Made when first asked for and kept, so that each keeps its identity
    // for the screen reader; the cache owns them once registered.
    mutable QHash<int, QAccessible::Id> kept_;
};

// What a cell and a header share: a part of the grid that is no widget of
// its own, has no children and takes no text.
class GridPartAccessible : public QAccessibleInterface {
public:
    explicit GridPartAccessible(GridView* grid);

    QObject* object() const override;
    QWindow* window() const override;
    QAccessibleInterface* child(int index) const override;
    int childCount() const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    void setText(QAccessible::Text t, const QString& text) override;

protected:
    QPointer<GridView> grid_;
};

// One cell of the table: named by what its square shows.
class GridCellAccessible : public GridPartAccessible, public QAccessibleTableCellInterface {
public:
    GridCellAccessible(GridView* grid, int row, int column);

    bool isValid() const override;
    QAccessibleInterface* parent() const override;
    QString text(QAccessible::Text t) const override;
    QRect rect() const override;
    QAccessible::Role role() const override;
    QAccessible::State state() const override;
    void* interface_cast(QAccessible::InterfaceType type) override;

    bool isSelected() const override;
    QList<QAccessibleInterface*> columnHeaderCells() const override;
    QList<QAccessibleInterface*> rowHeaderCells() const override;
    int columnIndex() const override;
    int rowIndex() const override;
    int columnExtent() const override;
    int rowExtent() const override;
    QAccessibleInterface* table() const override;

private:
    GridViewAccessible* tableOf() const;

    int row_;
    int column_;
};

// A row's or a column's header: its text only.
class GridHeaderAccessible : public GridPartAccessible {
public:
    GridHeaderAccessible(GridView* grid, QAccessible::Role role, int index);

    bool isValid() const override;
    QAccessibleInterface* parent() const override;
    QString text(QAccessible::Text t) const override;
    QRect rect() const override;
    QAccessible::Role role() const override;
    QAccessible::State state() const override;

private:
    QAccessible::Role role_;
    int index_;
};

// The interface of a grid, for QAccessible::installFactory; nullptr for any
// other object.
QAccessibleInterface* gridAccessibleFactory(const QString& className, QObject* object);

// Tell a listening screen reader what changed: one table-change event for
// a row drawn whole, one for the grid cleared, and the focus on the cell
// under the cursor. Nothing is made while nobody listens.
void notifyRowDrawn(GridView* grid, int row);
void notifyGridCleared(GridView* grid);
void notifyCellFocus(GridView* grid);

} // namespace automaton
