// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "accessibility.h"

#include "completingcombobox.h"
#include "gridaccessible.h"
#include "listaccessible.h"
#include "pictureaccessible.h"
#include "unit1.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace app {

QAccessibleInterface* accessibleInterfaceFor(const QString& className, QObject* object)
{
    // The main window is a plain widget, which Qt takes for a filler; a
    // screen reader follows windows by their role.
    if (auto* form = qobject_cast<TForm1*>(object))
        return new QAccessibleWidget(form, QAccessible::Window);
    if (auto* list = qobject_cast<CompletingComboBox*>(object))
        return new CompletingComboBoxAccessible(list);
    if (auto* keys = keyboard::keyboardAccessibleFactory(className, object))
        return keys;
    return automaton::gridAccessibleFactory(className, object);
}

void installAccessibleInterfaces()
{
    QAccessible::installFactory(accessibleInterfaceFor);
}

} // namespace app
