// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

class QAccessibleInterface;
class QObject;
class QString;

namespace app {

// The interfaces a screen reader finds of the window's own controls: the
// window itself, the two lists, the keyboard picture and the grid. Qt asks
// for them only once an assistive client listens.
QAccessibleInterface* accessibleInterfaceFor(const QString& className, QObject* object);

// Puts accessibleInterfaceFor before Qt's own; doing it again does nothing.
void installAccessibleInterfaces();

} // namespace app
