// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "keyboard/pictureaccessible.h"

#include "keyboard/geometry.h"
#include "keyboard/keycursor.h"
#include "keyboard/picture.h"

#include <QWidget>
#include <QWindow>

namespace keyboard {

// Presents the keyboard picture to a screen reader as a group with one button per key. The keys'
// interfaces are made on first request in child(), which the hit test and the focus lookup also go
// through, and their ids stay in keys_ until the destructor deletes them. A key keeps only its
// note and a guarded pointer to the picture; light, focus and position are read from the picture
// at each query, and a press goes back through strikeKey. Changes of light are announced as events
// that carry the same index child() takes.
KeyboardPictureAccessible::KeyboardPictureAccessible(KeyboardPicture* picture)
    : QAccessibleWidget(picture, QAccessible::Grouping)
{
}

KeyboardPictureAccessible::~KeyboardPictureAccessible()
{
    // An id of 0 marks a key that was never asked for, so there is nothing to delete.
    for (const QAccessible::Id id : keys_)
        if (id)
            QAccessible::deleteAccessibleInterface(id);
}

KeyboardPicture* KeyboardPictureAccessible::picture() const
{
    // Made for a KeyboardPicture alone; qobject_cast would answer nullptr
    // while ~QWidget runs and a screen reader still asks.
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-static-cast-downcast)
    return static_cast<KeyboardPicture*>(widget());
}

int KeyboardPictureAccessible::childCount() const
{
    return KeyCount;
}

QAccessibleInterface* KeyboardPictureAccessible::child(int index) const
{
    const auto note = noteOfKeyIndex(index);
    // This check also guards the array access below: 46 is the last index with a note, and -1 or
    // 47 ends here.
    if (!note)
        return nullptr;
    QAccessible::Id& id = keys_[static_cast<std::size_t>(index)];
    // Registering hands the new interface to Qt's cache, so only the id is kept.
    if (!id)
        id = QAccessible::registerAccessibleInterface(new KeyAccessible(picture(), *note));
    return QAccessible::accessibleInterface(id);
}

int KeyboardPictureAccessible::indexOfChild(const QAccessibleInterface* child) const
{
    // Looks only among the interfaces already made, so a search creates none.
    for (int i = 0; i < KeyCount; ++i)
        if (const QAccessible::Id id = keys_[static_cast<std::size_t>(i)];
            id && QAccessible::accessibleInterface(id) == child)
            return i;
    return -1;
}

// A black key lies over the white keys beside it; the hit test says which
// key a point plays.
QAccessibleInterface* KeyboardPictureAccessible::childAt(int x, int y) const
{
    // The point comes in screen coordinates, while the hit test works in the picture's own.
    const QPoint at = picture()->mapFromGlobal(QPoint(x, y));
    const auto index = keyIndexOfNote(noteAt(at.x(), at.y()));
    return index ? child(*index) : nullptr;
}

QAccessibleInterface* KeyboardPictureAccessible::focusChild() const
{
    if (!picture()->hasFocus())
        return nullptr;
    // The cursor's key counts as focused even while its frame is not drawn.
    const auto index = keyIndexOfNote(picture()->cursor().note);
    return index ? child(*index) : nullptr;
}

KeyAccessible::KeyAccessible(KeyboardPicture* picture, int note)
    : picture_(picture)
    , note_(note)
{
}

bool KeyAccessible::isValid() const
{
    // The pointer clears itself when the picture is destroyed, so a key that is still held can
    // tell.
    return !picture_.isNull();
}

// A key is no object of its own; the picture speaks for it.
QObject* KeyAccessible::object() const
{
    return nullptr;
}

QWindow* KeyAccessible::window() const
{
    return picture_ ? picture_->window()->windowHandle() : nullptr;
}

QAccessibleInterface* KeyAccessible::parent() const
{
    return picture_ ? QAccessible::queryAccessibleInterface(picture_.data()) : nullptr;
}

QAccessibleInterface* KeyAccessible::child(int) const
{
    return nullptr;
}

int KeyAccessible::childCount() const
{
    return 0;
}

int KeyAccessible::indexOfChild(const QAccessibleInterface*) const
{
    return -1;
}

QAccessibleInterface* KeyAccessible::childAt(int, int) const
{
    return nullptr;
}

QString KeyAccessible::text(QAccessible::Text t) const
{
    if (t == QAccessible::Name)
        return QString::fromStdString(keyName(note_));
    return {};
}

void KeyAccessible::setText(QAccessible::Text, const QString&) {}

QRect KeyAccessible::rect() const
{
    if (!picture_)
        return {};
    const PixelRect r = keyRect(note_);
    return {picture_->mapToGlobal(QPoint(r.left, r.top)), QSize(r.width, r.height)};
}

QAccessible::Role KeyAccessible::role() const
{
    return QAccessible::Button;
}

QAccessible::State KeyAccessible::state() const
{
    QAccessible::State state;
    if (!picture_) {
        state.invalid = true;
        return state;
    }
    state.focusable = true;
    // Follows the light rather than the press: a key struck through doAction reads as pressed only
    // once setLitKeys has lit it.
    state.pressed = picture_->litKeys().test(static_cast<std::size_t>(note_));
    state.focused = picture_->hasFocus() && picture_->cursor().note == note_;
    state.invisible = !picture_->isVisible();
    return state;
}

void* KeyAccessible::interface_cast(QAccessible::InterfaceType type)
{
    // The cast must come before the conversion to void*, because the action interface is the
    // second base and its address differs from that of the object.
    if (type == QAccessible::ActionInterface)
        return static_cast<QAccessibleActionInterface*>(this);
    return nullptr;
}

QStringList KeyAccessible::actionNames() const
{
    return {pressAction()};
}

void KeyAccessible::doAction(const QString& actionName)
{
    if (picture_ && actionName == pressAction())
        picture_->strikeKey(note_);
}

QStringList KeyAccessible::keyBindingsForAction(const QString& actionName) const
{
    if (actionName == pressAction())
        return {QStringLiteral("Space")};
    return {};
}

QAccessibleInterface* keyboardAccessibleFactory(const QString&, QObject* object)
{
    if (auto* picture = qobject_cast<KeyboardPicture*>(object))
        return new KeyboardPictureAccessible(picture);
    return nullptr;
}

void notifyKeysChanged(KeyboardPicture* picture, const std::bitset<128>& changed)
{
    if (!QAccessible::isActive())
        return;
    // The state in this event marks which flags changed, not their new values, so lighting and
    // darkening send the same event. The reader then asks state(), which is why setLitKeys stores
    // the new lights before it calls this.
    QAccessible::State pressed;
    pressed.pressed = true;
    for (int note = 0; note < static_cast<int>(changed.size()); ++note) {
        const auto index = keyIndexOfNote(note);
        if (!index || !changed.test(static_cast<std::size_t>(note)))
            continue;
        QAccessibleStateChangeEvent event(picture, pressed);
        event.setChild(*index);
        QAccessible::updateAccessibility(&event);
    }
}

} // namespace keyboard
