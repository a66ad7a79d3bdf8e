// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "keyboard/keycursor.h"

#include <QAccessibleWidget>
#include <QPointer>

#include <array>
#include <bitset>

namespace keyboard {

class KeyboardPicture;

// What a screen reader finds of the keyboard picture: a group named
// "Keyboard" whose 47 children are its keys, lowest first. It only
// translates: the names and the cursor are keycursor.h's, the lit keys the
// picture's.
class KeyboardPictureAccessible : public QAccessibleWidget {
public:
    explicit KeyboardPictureAccessible(KeyboardPicture* picture);
    ~KeyboardPictureAccessible() override;
    // The keys' interfaces are registered once and deleted here.
    KeyboardPictureAccessible(const KeyboardPictureAccessible&) = delete;
    KeyboardPictureAccessible& operator=(const KeyboardPictureAccessible&) = delete;

    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* focusChild() const override;

    KeyboardPicture* picture() const;

private:
    // Made when first asked for and kept, so that each key keeps its
    // identity for the screen reader; the cache owns them once registered.
    mutable std::array<QAccessible::Id, KeyCount> keys_{};
};

// One key: named by its note, "pressed" while lit, with the action "Press"
// that strikes it as a click does.
class KeyAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    KeyAccessible(KeyboardPicture* picture, int note);

    bool isValid() const override;
    QObject* object() const override;
    QWindow* window() const override;
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int index) const override;
    int childCount() const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text t, const QString& text) override;
    QRect rect() const override;
    QAccessible::Role role() const override;
    QAccessible::State state() const override;
    void* interface_cast(QAccessible::InterfaceType type) override;

    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;
    QStringList keyBindingsForAction(const QString& actionName) const override;

    int note() const { return note_; }

private:
    QPointer<KeyboardPicture> picture_;
    int note_;
};

// The interface of a keyboard picture, for QAccessible::installFactory;
// nullptr for any other object.
QAccessibleInterface* keyboardAccessibleFactory(const QString& className, QObject* object);

// Tells a listening screen reader which keys went lit or dark: one
// state-change event each. Nothing is made while nobody listens.
void notifyKeysChanged(KeyboardPicture* picture, const std::bitset<128>& changed);

} // namespace keyboard
