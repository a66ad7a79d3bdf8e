#pragma once

#include <QImage>
#include <QWidget>

namespace keyboard {

// The rows that hold the writing, top and bottom inclusive: the note numbers
// above the keys and the letter names at the foot of the white keys. Nothing
// else is drawn there, and the writing stays inside them.
inline constexpr int NumberTop = 8;
inline constexpr int NumberBottom = 36;
inline constexpr int LetterTop = 112;
inline constexpr int LetterBottom = 123;

// Draws the 525 x 140 keyboard picture with devicePixelRatio device pixels to
// each picture pixel.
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
