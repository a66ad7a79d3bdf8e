// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QObject>

#include <functional>

class QAction;
class QWidget;

namespace app {

inline constexpr const char* LinkText = "Ableton Link";

// The entry "Ableton Link" at the end of the grid's context menu, after a
// separator: checked, the program is in the Link session on the machine's
// network. It starts as the command line asks (--link), otherwise off; turn
// is called with each new state, and once at the start if it is on.
class LinkSwitch : public QObject {
    Q_OBJECT
public:
    LinkSwitch(QWidget& grid, bool on, std::function<void(bool on)> turn);

    QAction* action() const { return action_; }

private:
    QAction* action_;
};

// Whether the command line asks to start with Link on: --link.
bool linkAsked(int argc, char** argv);

} // namespace app
