// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "automaton/gridview.h"

#include "automaton/gridaccessible.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>

#include <optional>

namespace automaton {

namespace {

const QColor& colourOf(CellState cell)
{
    if (cell.live)
        return cell.sampled ? LiveSampled : LiveOther;
    return cell.sampled ? DeadSampled : DeadOther;
}

} // namespace

GridView::GridView(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    // By Tab only: a click on the grid leaves the keys playing.
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(QStringLiteral("Grid"));
}

void GridView::clear()
{
    image_.fill(GridBackground);
    clearCells(cells_);
    clampCellCursor(cursor_, cells_.rows);
    repaint();
    notifyGridCleared(this);
}

void GridView::showCell(int column, int generation, CellState cell)
{
    // Outline and fill are one colour and the right and bottom edges are left
    // out, so neighbouring squares meet without gap or overlap. Squares below
    // the image (generations past 40 in a nested run) are clipped away.
    const Square square = squareOf(column, generation);
    QPainter painter(&image_);
    painter.fillRect(QRect(QPoint(square.x1, square.y1), QPoint(square.x2 - 1, square.y2 - 1)), colourOf(cell));
    painter.end();
    update(square.x1, square.y1, square.x2 - square.x1, square.y2 - square.y1);
    if (const auto row = cellDrawn(cells_, column, generation, cell)) {
        notifyRowDrawn(this, *row);
        // The cursor's frame is drawn over the square it stands on.
        if (cursor_.shown && cursor_.row == *row)
            update(cursorSquare());
    }
}

QRect GridView::cursorSquare() const
{
    const Square s = squareOf(cursor_.column, cursor_.row + 1);
    return {QPoint(s.x1, s.y1), QPoint(s.x2 - 1, s.y2 - 1)};
}

void GridView::resizeEvent(QResizeEvent*)
{
    QImage grown(size(), QImage::Format_RGB32);
    grown.fill(GridBackground);
    if (!image_.isNull()) {
        QPainter painter(&grown);
        painter.drawImage(0, 0, image_);
    }
    image_ = grown;
}

void GridView::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.drawImage(event->rect(), image_, event->rect());
    // On the screen only, over a drawn row: the image stays as the squares
    // were drawn.
    if (cursor_.shown && cursor_.row < cells_.rows) {
        const QRect square = cursorSquare();
        const int w = CellCursorFrameWidth;
        painter.fillRect(QRect(square.left(), square.top(), square.width(), w), CellCursorColour);
        painter.fillRect(QRect(square.left(), square.bottom() - w + 1, square.width(), w), CellCursorColour);
        painter.fillRect(QRect(square.left(), square.top(), w, square.height()), CellCursorColour);
        painter.fillRect(QRect(square.right() - w + 1, square.top(), w, square.height()), CellCursorColour);
    }
}

void GridView::showCursor(bool shown)
{
    if (cursor_.shown == shown)
        return;
    cursor_.shown = shown;
    update(cursorSquare());
}

// The cell under the cursor is the screen reader's focus while the grid has
// the focus.
void GridView::tellCursorFocus()
{
    if (QAccessible::isActive() && hasFocus())
        notifyCellFocus(this);
}

void GridView::keyPressEvent(QKeyEvent* event)
{
    std::optional<CellMove> move;
    if ((event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) == 0) {
        switch (event->key()) {
        case Qt::Key_Up:
            move = CellMove::Up;
            break;
        case Qt::Key_Down:
            move = CellMove::Down;
            break;
        case Qt::Key_Left:
            move = CellMove::Left;
            break;
        case Qt::Key_Right:
            move = CellMove::Right;
            break;
        case Qt::Key_Home:
            move = CellMove::RowStart;
            break;
        case Qt::Key_End:
            move = CellMove::RowEnd;
            break;
        default:
            break;
        }
    }
    if (!move) {
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
    const QRect before = cursorSquare();
    const bool moved = moveCellCursor(cursor_, *move, cells_.rows);
    if (moved) {
        update(before);
        update(cursorSquare());
    }
    showCursor(true);
    if (moved)
        tellCursorFocus();
}

// Only the cell cursor shows the focus, and only when it came by the
// keyboard.
void GridView::focusInEvent(QFocusEvent* event)
{
    event->accept();
    if (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason)
        showCursor(true);
    // After the focus event Qt raises for the grid itself.
    if (QAccessible::isActive())
        QMetaObject::invokeMethod(this, &GridView::tellCursorFocus, Qt::QueuedConnection);
}

void GridView::focusOutEvent(QFocusEvent* event)
{
    event->accept();
    showCursor(false);
}

} // namespace automaton
