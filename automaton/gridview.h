// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "run.h"

#include <QImage>
#include <QWidget>

namespace automaton {

// The paint surface of the grid. Squares are drawn into an image that the
// widget shows, so the grid survives being covered and uncovered.
class GridView : public QWidget {
    Q_OBJECT
public:
    explicit GridView(QWidget* parent = nullptr);

    const QImage& image() const { return image_; }
    void clear();
    void fillSquare(const Square& square, Rgb colour);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QImage image_;
};

} // namespace automaton
