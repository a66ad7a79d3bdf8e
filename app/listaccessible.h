// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QAccessibleWidget>

namespace app {

class CompletingComboBox;

// What a screen reader finds of a list that completes as the user types: a
// combo box named by its accessible name ("Instrument", "Rule") whose value
// is its current text. Qt's own combo box takes the text for the name on
// Linux, which leaves the lists known only by what they hold.
class CompletingComboBoxAccessible : public QAccessibleWidget {
public:
    explicit CompletingComboBoxAccessible(CompletingComboBox* list);

    CompletingComboBox* list() const;

    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* focusChild() const override;
    QString text(QAccessible::Text t) const override;
    QAccessible::State state() const override;

    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;
    QStringList keyBindingsForAction(const QString& actionName) const override;
};

} // namespace app
