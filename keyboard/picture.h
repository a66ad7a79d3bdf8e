// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "keyboard/keycursor.h"

#include <QColor>
#include <QImage>
#include <QWidget>

#include <bitset>

namespace keyboard {

// The rows that hold the writing, top and bottom inclusive: the note numbers
// above the keys and the letter names at the foot of the white keys. Nothing
// else is drawn there, and the writing stays inside them.
inline constexpr int NumberTop = 8;
inline constexpr int NumberBottom = 36;
inline constexpr int LetterTop = 112;
inline constexpr int LetterBottom = 123;

// The light of a key whose note sounds: the yellow of the grid's sounding
// squares.
inline const QColor LightColour(255, 255, 0);

enum class KeyShade { AtRest, Lit };

// Draws the 525 x 140 keyboard picture with devicePixelRatio device pixels to
// each picture pixel: at rest, or with every key's lighted part lit (the
// widget takes from it the parts of the keys that sound).
QImage drawKeyboardPicture(qreal devicePixelRatio = 1.0, KeyShade shade = KeyShade::AtRest);

// The frame of the key cursor, drawn on the key's lighted part.
inline const QColor CursorColour(220, 40, 0);
inline constexpr int CursorFrameWidth = 2;

// The keyboard picture control. It only draws, with the keys lit that it is
// told of, and passes the mouse and the computer keyboard on: the mouse in
// the picture's own coordinates, a key by where it lies (its XKB keycode),
// and a key struck without a mouse by its note. Playing is the handlers'
// business.
class KeyboardPicture : public QWidget {
    Q_OBJECT
public:
    using Keys = std::bitset<128>;

    explicit KeyboardPicture(QWidget* parent = nullptr);

    // The keys lit now, by note; only the keys in changed are drawn again.
    void setLitKeys(const Keys& lit, const Keys& changed);
    const Keys& litKeys() const { return lit_; }

    // The key cursor: Left and Right move it, Home and End take it to the
    // ends, Space and Return strike its key. It is drawn only while the
    // focus, come by the keyboard, is here.
    const KeyCursor& cursor() const { return cursor_; }
    // Strikes a key as Space does on the cursor: for a screen reader's press.
    void strikeKey(int note);

signals:
    void mouseDown(int x, int y);
    void mouseMove(int x, int y);
    // A key of the computer keyboard that plays went down (not a repeat).
    void keyTyped(int keycode);
    // A key struck without the mouse: Space or Return on the cursor, or a
    // screen reader's press.
    void keyStruck(int note);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    bool cursorKeyPressed(const QKeyEvent& event);
    void showCursor(bool shown);
    void updateCursorKey();
    void tellCursorFocus();

    KeyCursor cursor_;
    QImage picture_;
    QImage litPicture_;
    Keys lit_;
};

} // namespace keyboard
