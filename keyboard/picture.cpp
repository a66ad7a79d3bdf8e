#include "picture.h"

#include "geometry.h"

#include <QMouseEvent>
#include <QPainter>

namespace keyboard {

QImage drawKeyboardPicture(qreal devicePixelRatio)
{
    QImage image(QSize(PictureWidth, PictureHeight) * devicePixelRatio, QImage::Format_RGB32);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setPen(Qt::black);
    p.drawLine(24, KeysTop, 505, KeysTop);
    p.drawLine(24, KeysBottom, 505, KeysBottom);
    for (const int x : WhiteKeySeparators)
        p.drawLine(x, KeysTop, x, KeysBottom);
    for (const auto& zone : BlackKeyZones)
        p.fillRect(QRect(QPoint(zone.left + 1, KeysTop + 1), QPoint(zone.right - 1, BlackKeysBottom)), Qt::black);
    return image;
}

KeyboardPicture::KeyboardPicture(QWidget* parent)
    : QWidget(parent)
{
    setFixedSize(PictureWidth, PictureHeight);
    // Move mode plays as the pointer passes, with no button held.
    setMouseTracking(true);
}

void KeyboardPicture::paintEvent(QPaintEvent*)
{
    const qreal ratio = devicePixelRatioF();
    if (picture_.isNull() || picture_.devicePixelRatio() != ratio)
        picture_ = drawKeyboardPicture(ratio);
    QPainter painter(this);
    painter.drawImage(0, 0, picture_);
}

void KeyboardPicture::mousePressEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    emit mouseDown(at.x(), at.y());
}

// The second press of a double-click is one more press.
void KeyboardPicture::mouseDoubleClickEvent(QMouseEvent* event)
{
    mousePressEvent(event);
}

void KeyboardPicture::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    emit mouseMove(at.x(), at.y());
}

} // namespace keyboard
