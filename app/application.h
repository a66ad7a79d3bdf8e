// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QApplication>

namespace app {

// The name of the program's desktop file, without ".desktop".
inline constexpr const char* DesktopId = "org.zandrel.Zandrel";

// Shows an error in the standard critical message box: its text, a stop icon
// and an OK button.
void showErrorBox(const QString& text);

// The application object. An exception that reaches the event loop from a
// handler is shown in the error box, and the loop goes on.
class Application : public QApplication {
    Q_OBJECT
public:
    Application(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace app
