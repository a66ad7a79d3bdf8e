// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "gridcells.h"
#include "run.h"

#include <QColor>
#include <QImage>
#include <QWidget>

namespace automaton {

// The frame of the cell cursor, drawn over its square on the screen only.
inline const QColor CellCursorColour(220, 40, 0);
inline constexpr int CellCursorFrameWidth = 2;

// The paint surface of the grid. Squares are drawn into an image that the
// widget shows, so the grid survives being covered and uncovered. What each
// drawn square says is kept beside it for a screen reader, and the arrow
// keys move a cell cursor over the drawn rows; the grid takes the focus by
// Tab only, so a click leaves the focus where it was.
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
    void fillSquare(const Square& square, Rgb colour);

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
