// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "automaton/gridcells.h"
#include "automaton/run.h"

#include <QColor>
#include <QImage>
#include <QWidget>

namespace automaton {

// The colours of a cell's square, by its state, and of the grid around them.
inline const QColor LiveSampled(255, 255, 0); // yellow, and its note sounds
inline const QColor LiveOther(192, 192, 192); // silver
inline const QColor DeadSampled(0, 0, 0); // black
inline const QColor DeadOther(128, 128, 128); // grey
inline const QColor GridBackground(125, 129, 145);

// The frame of the cell cursor, drawn over its square on the screen only.
inline const QColor CellCursorColour(220, 40, 0);
inline constexpr int CellCursorFrameWidth = 2;

// The paint surface of the grid, and the only place where a cell becomes a
// square and a colour, drawn into an image that survives being covered. The
// cells' states are kept beside it for a screen reader; a cell cursor moves
// over the drawn rows, and the grid takes the focus by Tab only.
// See docs/architecture.md, "Accessibility".
class GridView : public QWidget {
    Q_OBJECT
public:
    explicit GridView(QWidget* parent = nullptr);

    // The squares as drawn, without the cell cursor: what a saved picture
    // shows.
    const QImage& image() const { return image_; }
    const GridCells& cells() const { return cells_; }
    const CellCursor& cursor() const { return cursor_; }
    void clear();
    void showCell(int column, int generation, CellState cell);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QRect cursorSquare() const;
    void showCursor(bool shown);
    void tellCursorFocus();

    QImage image_;
    GridCells cells_;
    CellCursor cursor_;
};

} // namespace automaton
