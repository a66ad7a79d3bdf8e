// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QApplication>

#include <functional>

namespace app {

// The name of the program's desktop file, without ".desktop".
inline constexpr const char* DesktopId = "org.zandrel.Zandrel";

// Shows an error in the standard critical message box: its text, a stop icon
// and an OK button.
void showErrorBox(const QString& text);

// Answers --help, --help-all and --version on standard output and ends the
// program with 0, before anything else has started: no display, no audio,
// no MIDI. Returns for every other command line; arguments it does not know
// are left to Qt or ignored.
void answerHelpAndVersion(int argc, char** argv);

// Runs the program's body; an exception that escapes it is shown in the
// error box. The exit code: 0, or 1 after an exception.
int runShowingErrors(const std::function<void()>& body);

// The application object. An exception that reaches the event loop from a
// handler is shown in the error box, and the loop goes on.
class Application : public QApplication {
    Q_OBJECT
public:
    Application(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace app
