// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "application.h"

#include "unit1.h"

#include <QMessageBox>

#include <exception>

namespace app {

void showErrorBox(const QString& text)
{
    QMessageBox::critical(nullptr, QString::fromUtf8(WindowCaption).trimmed(), text);
}

Application::Application(int& argc, char** argv)
    : QApplication(argc, argv)
{
    // The desktop finds the menu entry of the window by one name: the X11
    // window class (from the application name), the Wayland app id (from the
    // desktop file name) and the entry's StartupWMClass.
    setApplicationName(QString::fromUtf8(DesktopId));
    setApplicationDisplayName(QString::fromUtf8(WindowCaption).trimmed());
    setDesktopFileName(QString::fromUtf8(DesktopId));
}

bool Application::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        showErrorBox(QString::fromUtf8(error.what()));
    } catch (...) {
        showErrorBox(QString());
    }
    return false;
}

} // namespace app
