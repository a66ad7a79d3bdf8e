#pragma once

#include <QImage>
#include <QWidget>

namespace keyboard {

// Draws the 525 x 140 keyboard picture at the given device pixel ratio.
QImage drawKeyboardPicture(qreal devicePixelRatio = 1.0);

// The keyboard picture control. It only draws and passes the mouse on, in the
// picture's own coordinates; playing is the handlers' business.
class KeyboardPicture : public QWidget {
    Q_OBJECT
public:
    explicit KeyboardPicture(QWidget* parent = nullptr);

signals:
    void mouseDown(int x, int y);
    void mouseMove(int x, int y);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QImage picture_;
};

} // namespace keyboard
