// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "gridview.h"

#include <QPaintEvent>
#include <QPainter>

namespace automaton {

namespace {
QColor toQColor(Rgb c)
{
    return QColor(c.red, c.green, c.blue);
}
} // namespace

GridView::GridView(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void GridView::clear()
{
    image_.fill(toQColor(GridBackground));
    repaint();
}

void GridView::fillSquare(const Square& square, Rgb colour)
{
    // Outline and fill are one colour and the right and bottom edges are left
    // out, so neighbouring squares meet without gap or overlap. Squares below
    // the image (generations past 40 in a nested run) are clipped away.
    QPainter painter(&image_);
    painter.fillRect(QRect(QPoint(square.x1, square.y1), QPoint(square.x2 - 1, square.y2 - 1)), toQColor(colour));
    painter.end();
    update(square.x1, square.y1, square.x2 - square.x1, square.y2 - square.y1);
}

void GridView::resizeEvent(QResizeEvent*)
{
    QImage grown(size(), QImage::Format_RGB32);
    grown.fill(toQColor(GridBackground));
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
}

} // namespace automaton
