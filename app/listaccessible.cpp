// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/listaccessible.h"

#include "app/completingcombobox.h"

#include <QAbstractItemView>
#include <QKeySequence>
#include <QLineEdit>

namespace app {

namespace {
// The children: the dropped-down list, then the edit field.
constexpr int ListChild = 0;
// Describes the completing combo box to a screen reader, asking the widget afresh at each query
// and keeping no state of its own. The children are numbered 0 for the list and 1 for the field,
// and childCount(), child() and indexOfChild() have to agree on that. The two actions share one
// effect, opening or closing the list, and one key, Down.
constexpr int FieldChild = 1;
} // namespace

CompletingComboBoxAccessible::CompletingComboBoxAccessible(CompletingComboBox* list)
    : QAccessibleWidget(list, QAccessible::ComboBox)
{
}

CompletingComboBox* CompletingComboBoxAccessible::list() const
{
    // Made for a CompletingComboBox alone; qobject_cast would answer nullptr
    // while ~QWidget runs and a screen reader still asks.
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-static-cast-downcast)
    return static_cast<CompletingComboBox*>(widget());
}

int CompletingComboBoxAccessible::childCount() const
{
    return 2;
}

QAccessibleInterface* CompletingComboBoxAccessible::child(int index) const
{
    switch (index) {
    case ListChild:
        return QAccessible::queryAccessibleInterface(list()->view());
    case FieldChild:
        return QAccessible::queryAccessibleInterface(list()->lineEdit());
    default:
        return nullptr;
    }
}

// Compares the widgets behind the interfaces, not the interface pointers, and answers -1 for null
// or for a widget that is neither child.
int CompletingComboBoxAccessible::indexOfChild(const QAccessibleInterface* child) const
{
    if (!child)
        return -1;
    if (child->object() == list()->view())
        return ListChild;
    if (child->object() == list()->lineEdit())
        return FieldChild;
    return -1;
}

QAccessibleInterface* CompletingComboBoxAccessible::childAt(int x, int y) const
{
    // The point is in screen coordinates, so the field's corner is mapped there first. A field at
    // (100, 50) of 80 by 20 pixels holds (179, 69) but not (180, 70). Elsewhere, even over the
    // open list, the answer is null.
    const QLineEdit* field = list()->lineEdit();
    if (QRect(field->mapToGlobal(QPoint(0, 0)), field->size()).contains(x, y))
        return child(FieldChild);
    return nullptr;
}

// The combo box is the focus proxy of its field, which is where the screen
// reader's caret is.
QAccessibleInterface* CompletingComboBoxAccessible::focusChild() const
{
    return child(FieldChild);
}

QString CompletingComboBoxAccessible::text(QAccessible::Text t) const
{
    switch (t) {
    case QAccessible::Value:
        return list()->lineEdit()->text();
    case QAccessible::Accelerator:
        return QKeySequence(Qt::Key_Down).toString(QKeySequence::NativeText);
    default:
        // The name is among the texts left to the base class, which reads the widget's accessible
        // name.
        return QAccessibleWidget::text(t);
    }
}

QAccessible::State CompletingComboBoxAccessible::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    state.editable = true;
    state.expandable = true;
    state.expanded = list()->view()->isVisible();
    // Derived from expanded so that the two never agree: one of them is set at any time.
    state.collapsed = !state.expanded;
    return state;
}

QStringList CompletingComboBoxAccessible::actionNames() const
{
    return {showMenuAction(), pressAction()};
}

void CompletingComboBoxAccessible::doAction(const QString& actionName)
{
    if (actionName != showMenuAction() && actionName != pressAction())
        return;
    // Both actions toggle, so the same one that opened the list closes it again.
    if (list()->view()->isVisible())
        list()->hidePopup();
    else
        list()->showPopup();
}

QStringList CompletingComboBoxAccessible::keyBindingsForAction(const QString& actionName) const
{
    // The same key as text() gives for the accelerator; the two change together.
    if (actionName == showMenuAction() || actionName == pressAction())
        return {QKeySequence(Qt::Key_Down).toString(QKeySequence::NativeText)};
    return {};
}

} // namespace app
