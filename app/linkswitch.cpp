// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/linkswitch.h"

#include <QAction>
#include <QWidget>

#include <string_view>

namespace app {

// Adds a separator and a checkable entry to the grid's own actions and passes each change of the
// entry on to turn.
LinkSwitch::LinkSwitch(QWidget& grid, bool on, std::function<void(bool on)> turn)
    : QObject(&grid)
    , action_(new QAction(QString::fromUtf8(LinkText), &grid))
{
    auto* separator = new QAction(&grid);
    separator->setSeparator(true);
    grid.addAction(separator);
    action_->setCheckable(true);
    action_->setChecked(on);
    grid.addAction(action_);
    // Checked before anything is connected, the entry has told nobody of its state; this call must
    // also come before turn is moved from.
    if (on)
        turn(true);
    connect(action_, &QAction::toggled, this, std::move(turn));
}

bool linkAsked(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--link")
            return true;
    return false;
}

} // namespace app
