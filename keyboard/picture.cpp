// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "keyboard/picture.h"

#include "keyboard/geometry.h"
#include "keyboard/pictureaccessible.h"
#include "keyboard/typing.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace keyboard {

namespace {

const QColor KeyLineColour(0, 0, 0);
const QColor BlackKeyColour(0, 0, 0);
const QColor NumberColour(40, 40, 40);
const QColor LetterColour(40, 40, 40);

// The two ends of the frame lines, inclusive.
constexpr int FrameLeft = 24;
constexpr int FrameRight = 505;

constexpr int NumberPixelSize = 10;
constexpr int LetterPixelSize = 12;

QFont pictureFont(int pixelSize)
{
    QFont font;
    font.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                      QStringLiteral("Helvetica")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelSize);
    return font;
}

// The middle of the pixels from first to last inclusive; pixel p covers p to
// p + 1.
qreal middle(int first, int last)
{
    return (first + last + 1) / 2.0;
}

// Writes text with the middle of its ink at centre, upright or turned to read
// upwards. Centring the ink rather than the line box keeps two-digit numbers
// and capitals from sitting off to one side of their key.
void writeCentred(QPainter& painter, const QString& text, QPointF centre, bool upwards)
{
    const QRectF ink = QFontMetricsF(painter.font()).tightBoundingRect(text);
    painter.save();
    painter.translate(centre);
    if (upwards)
        painter.rotate(-90);
    painter.drawText(QPointF(-ink.center().x(), -ink.center().y()), text);
    painter.restore();
}

QRect rectOf(const PixelRect& r)
{
    return {r.left, r.top, r.width, r.height};
}

void drawKeys(QPainter& painter, KeyShade shade)
{
    // Lit, every key's lighted part is yellow; the lines and the writing are
    // drawn over it as at rest.
    if (shade == KeyShade::Lit)
        for (const int note : WhiteKeyNotes)
            painter.fillRect(rectOf(lightedPart(note)), LightColour);
    // Every line and key is a rectangle of whole picture pixels, so that it
    // covers whole device pixels, exactly so at a whole pixel ratio.
    painter.fillRect(QRect(FrameLeft, KeysTop, FrameRight - FrameLeft + 1, 1), KeyLineColour);
    painter.fillRect(QRect(FrameLeft, KeysBottom, FrameRight - FrameLeft + 1, 1), KeyLineColour);
    for (const int x : WhiteKeySeparators)
        painter.fillRect(QRect(x, KeysTop, 1, KeysBottom - KeysTop + 1), KeyLineColour);

    // A black key covers its hit zone exactly, so that what looks black plays
    // the black key and what looks white plays the white one; only the keys
    // cut off at the ends, which nobody plays, stand over white keys.
    const int blackTop = KeysTop + 1;
    const int blackHeight = BlackKeysBottom - blackTop;
    const QColor& blackKeys = shade == KeyShade::Lit ? LightColour : BlackKeyColour;
    for (const auto& zone : BlackKeyZones)
        painter.fillRect(QRect(zone.left + 1, blackTop, zone.right - zone.left - 1, blackHeight), blackKeys);
    for (const auto& key : PartialBlackKeys)
        painter.fillRect(QRect(key.left, blackTop, key.right - key.left + 1, blackHeight), BlackKeyColour);
}

// The numbers stand in two rows, those of the white keys above those of the
// black keys: in one row the numbers of neighbouring keys would stand about 8
// pixels apart, too close to read, while within each row they are twice as far
// apart.
void drawNumbers(QPainter& painter)
{
    painter.save();
    painter.setClipRect(QRect(0, NumberTop, PictureWidth, NumberBottom - NumberTop + 1));
    painter.setFont(pictureFont(NumberPixelSize));
    painter.setPen(NumberColour);
    const int split = (NumberTop + NumberBottom) / 2;
    const qreal whiteRow = middle(NumberTop, split - 1);
    const qreal blackRow = middle(split + 1, NumberBottom);
    for (std::size_t i = 0; i + 1 < WhiteKeySeparators.size(); ++i) {
        const qreal x = middle(WhiteKeySeparators[i] + 1, WhiteKeySeparators[i + 1] - 1);
        writeCentred(painter, QString::number(WhiteKeyNotes[i]), QPointF(x, whiteRow), true);
    }
    for (const auto& zone : BlackKeyZones) {
        const qreal x = middle(zone.left + 1, zone.right - 1);
        writeCentred(painter, QString::number(zone.note), QPointF(x, blackRow), true);
    }
    painter.restore();
}

void drawLetters(QPainter& painter)
{
    painter.save();
    painter.setFont(pictureFont(LetterPixelSize));
    painter.setPen(LetterColour);
    const qreal y = middle(LetterTop + 1, LetterBottom - 1);
    for (std::size_t i = 0; i + 1 < WhiteKeySeparators.size(); ++i) {
        const int first = WhiteKeySeparators[i] + 1;
        const int last = WhiteKeySeparators[i + 1] - 1;
        // Clipped to the key's own pixels, so that a letter never touches a
        // separator line, whatever the font.
        painter.setClipRect(QRect(first, LetterTop, last - first + 1, LetterBottom - LetterTop + 1));
        writeCentred(painter, QString(QChar::fromLatin1(whiteKeyLetter(WhiteKeyNotes[i]))),
                     QPointF(middle(first, last), y), false);
    }
    painter.restore();
}

// The picture pixel that holds a pointer position: the whole part, rounded
// down, so that a position inside a pixel never lands in the next one, and
// one left of or above the picture stays outside it.
int pixelOf(qreal position)
{
    constexpr qreal low = std::numeric_limits<int>::min();
    constexpr qreal high = std::numeric_limits<int>::max();
    return static_cast<int>(std::clamp(std::floor(position), low, high));
}

// Where the platform reports no keycode, the key is placed by its label on a
// US layout instead (Qt names a printable key by its capital letter).
int keycodeOf(const QKeyEvent& event)
{
    if (event.nativeScanCode() != 0)
        return static_cast<int>(event.nativeScanCode());
    const int key = event.key();
    return key > 0 && key < 128 ? keycodeOfUsLabel(static_cast<char>(key)) : 0;
}

// A key pressed with Ctrl, Alt or Meta is a shortcut, never a note.
bool isShortcut(const QKeyEvent& event)
{
    return (event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) != 0;
}

} // namespace

QImage drawKeyboardPicture(qreal devicePixelRatio, KeyShade shade)
{
    const QSize size(static_cast<int>(std::ceil(PictureWidth * devicePixelRatio)),
                     static_cast<int>(std::ceil(PictureHeight * devicePixelRatio)));
    QImage image(size, QImage::Format_RGB32);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::white);
    QPainter painter(&image);
    drawKeys(painter, shade);
    painter.setRenderHint(QPainter::TextAntialiasing);
    drawNumbers(painter);
    drawLetters(painter);
    return image;
}

KeyboardPicture::KeyboardPicture(QWidget* parent)
    : QWidget(parent)
{
    setFixedSize(PictureWidth, PictureHeight);
    // Move mode plays as the pointer passes, with no button held.
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The computer keyboard plays while the picture has the focus, which it
    // takes on a click and by Tab, like any control.
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("Keyboard"));
}

void KeyboardPicture::strikeKey(int note)
{
    if (keyIndexOfNote(note))
        emit keyStruck(note);
}

void KeyboardPicture::setLitKeys(const Keys& lit, const Keys& changed)
{
    lit_ = lit;
    // Only the keys that changed are drawn again, so a chord of many notes
    // every generation costs no more than its keys.
    QRegion region;
    for (int note = 0; note < static_cast<int>(changed.size()); ++note)
        if (changed.test(static_cast<std::size_t>(note)))
            region += rectOf(lightedPart(note));
    if (!region.isEmpty())
        update(region);
    notifyKeysChanged(this, changed);
}

void KeyboardPicture::paintEvent(QPaintEvent* event)
{
    // Drawn again only when the window moves to a screen of another pixel
    // ratio, so that the picture is always as sharp as the screen allows. The
    // lit picture is drawn the first time a key lights.
    const qreal ratio = devicePixelRatioF();
    if (picture_.isNull() || picture_.devicePixelRatio() != ratio) {
        picture_ = drawKeyboardPicture(ratio);
        litPicture_ = QImage();
    }
    QPainter painter(this);
    painter.drawImage(QPointF(0, 0), picture_);
    if (lit_.any()) {
        if (litPicture_.isNull())
            litPicture_ = drawKeyboardPicture(ratio, KeyShade::Lit);
        for (int note = 0; note < static_cast<int>(lit_.size()); ++note) {
            if (!lit_.test(static_cast<std::size_t>(note)))
                continue;
            const QRect part = rectOf(lightedPart(note));
            if (!event->region().intersects(part))
                continue;
            const QRectF source(part.x() * ratio, part.y() * ratio, part.width() * ratio, part.height() * ratio);
            painter.drawImage(QRectF(part), litPicture_, source);
        }
    }
    if (cursor_.shown) {
        // A frame inside the key's lighted part, so that it covers no line
        // and stands on white, black and lit keys alike.
        const QRect part = rectOf(lightedPart(cursor_.note));
        const int w = CursorFrameWidth;
        painter.fillRect(QRect(part.left(), part.top(), part.width(), w), CursorColour);
        painter.fillRect(QRect(part.left(), part.bottom() - w + 1, part.width(), w), CursorColour);
        painter.fillRect(QRect(part.left(), part.top(), w, part.height()), CursorColour);
        painter.fillRect(QRect(part.right() - w + 1, part.top(), w, part.height()), CursorColour);
    }
}

void KeyboardPicture::updateCursorKey()
{
    update(rectOf(lightedPart(cursor_.note)));
}

void KeyboardPicture::showCursor(bool shown)
{
    if (cursor_.shown == shown)
        return;
    cursor_.shown = shown;
    updateCursorKey();
}

// The key under the cursor is the screen reader's focus while the picture
// has the focus, so that it names each key the cursor comes to.
void KeyboardPicture::tellCursorFocus()
{
    if (!QAccessible::isActive() || !hasFocus())
        return;
    if (const auto index = keyIndexOfNote(cursor_.note)) {
        QAccessibleEvent event(this, QAccessible::Focus);
        event.setChild(*index);
        QAccessible::updateAccessibility(&event);
    }
}

// The keys that move the cursor and strike its key; none of them plays in
// musical typing.
bool KeyboardPicture::cursorKeyPressed(const QKeyEvent& event)
{
    if (isShortcut(event))
        return false;
    std::optional<CursorMove> move;
    switch (event.key()) {
    case Qt::Key_Left:
        move = CursorMove::Down;
        break;
    case Qt::Key_Right:
        move = CursorMove::Up;
        break;
    case Qt::Key_Home:
        move = CursorMove::Lowest;
        break;
    case Qt::Key_End:
        move = CursorMove::Highest;
        break;
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        showCursor(true);
        // Held, it sounds once, as a held playing key does.
        if (!event.isAutoRepeat())
            emit keyStruck(cursor_.note);
        return true;
    default:
        return false;
    }
    const int before = cursor_.note;
    const bool moved = moveCursor(cursor_, *move);
    if (moved) {
        update(rectOf(lightedPart(before)));
        updateCursorKey();
    }
    showCursor(true);
    if (moved)
        tellCursorFocus();
    return true;
}

// Every button counts, and the modifier keys play no part.
void KeyboardPicture::mousePressEvent(QMouseEvent* event)
{
    // After a click the picture is as it is without the key cursor.
    showCursor(false);
    const QPointF at = event->position();
    emit mouseDown(pixelOf(at.x()), pixelOf(at.y()));
}

// Qt turns the second press of a double-click into this event instead of a
// press; it is one more press all the same.
void KeyboardPicture::mouseDoubleClickEvent(QMouseEvent* event)
{
    mousePressEvent(event);
}

// While a button is held, moves keep coming after the pointer has left the
// picture, with positions outside it; they are passed on like any other.
void KeyboardPicture::mouseMoveEvent(QMouseEvent* event)
{
    const QPointF at = event->position();
    emit mouseMove(pixelOf(at.x()), pixelOf(at.y()));
}

// A playing key sounds once when it goes down; its auto-repeat and its
// release send nothing, so a note rings as it does from a click. Every other
// key goes on to the window as usual.
void KeyboardPicture::keyPressEvent(QKeyEvent* event)
{
    if (cursorKeyPressed(*event)) {
        event->accept();
        return;
    }
    const int keycode = keycodeOf(*event);
    if (isShortcut(*event) || !isTypingKey(keycode)) {
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
    if (!event->isAutoRepeat())
        emit keyTyped(keycode);
}

void KeyboardPicture::keyReleaseEvent(QKeyEvent* event)
{
    if (isShortcut(*event) || !isTypingKey(keycodeOf(*event))) {
        QWidget::keyReleaseEvent(event);
        return;
    }
    event->accept();
}

// Only the key cursor shows the focus, and only when the focus came by the
// keyboard; gaining or losing the focus repaints its key at most (a widget's
// default repaints itself whole).
void KeyboardPicture::focusInEvent(QFocusEvent* event)
{
    event->accept();
    if (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason)
        showCursor(true);
    // After the focus event Qt raises for the picture itself, the key under
    // the cursor takes the screen reader's focus.
    if (QAccessible::isActive())
        QMetaObject::invokeMethod(this, &KeyboardPicture::tellCursorFocus, Qt::QueuedConnection);
}

void KeyboardPicture::focusOutEvent(QFocusEvent* event)
{
    event->accept();
    showCursor(false);
}

} // namespace keyboard
