// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/accessibility.h"

#include "app/completingcombobox.h"
#include "app/listaccessible.h"
#include "app/unit1.h"
#include "automaton/gridaccessible.h"
#include "keyboard/pictureaccessible.h"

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
